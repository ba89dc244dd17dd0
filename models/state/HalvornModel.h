#pragma once

// The state model "Halvorn": the feature's control state and analysis tuning,
// per-session feedback, the sessions, one profile per application and the
// key shortcuts. One row per path below the root, in construction order.

#include "models/ModelTable.h"

namespace Models
{
struct HalvornModel
{
    static constexpr RootRow kRoot{L"Halvorn", L"{703F89B6-57E8-4B2D-A4C1-F56E236D64FA}", kNodeInherit};

    // clang-format off
    static constexpr Row kRows[] = {
    // path below the root | kind | GUID | default | range
    {L"Control", StoreWithFlags(kNodeRead | kNodeWrite | kNodeSelfUpdate), L"{7D0091A2-087C-48CF-B466-036F41F8A63A}", kNone, kNone},
    {L"Control.szConfiguratorId", kWideString, L"{B64D909F-B35B-4F8A-91C5-C279B036D08B}", L"", kNone},
    {L"Control.bHalvornOn", kBool, L"{391C9330-2421-4890-B349-C67CF988C0CE}", true, Range(false, true)},
    {L"Control.nMinChannels", kUnsignedInt, L"{4290BC24-C691-4F8B-A6DF-8E941A073D73}", 3, Range(0, 32)},
    {L"Control.MasterState", kUnsignedInt, L"{CF245DA0-82D5-432B-862E-2793F1B31A39}", 0, Range(0, 2)},
    {L"Control.Analysis", StoreWithFlags(kNodeInherit), L"{4353B2F0-482D-11E5-BEEC-50E549C4ED27}", kNone, kNone},
    {L"Control.Analysis.Global", StoreWithFlags(kNodeInherit), L"{4353B2F0-482D-11E5-BEEC-50E549C4ED27}", kNone, kNone},
    {L"Control.Analysis.Global.fReference_dB", kFloat, L"{7D2CCB7A-4821-11E5-BEEC-50E549C4ED27}", 94, Range(0, 120)},
    {L"Control.Analysis.Global.fStaticMax_dB", kFloat, L"{7D2CCB7B-4821-11E5-BEEC-50E549C4ED27}", 104, Range(0, 120)},
    {L"Control.Analysis.Global.fDynamicRange_dB", kFloat, L"{7D2CCB7C-4821-11E5-BEEC-50E549C4ED27}", 60, Range(0, 120)},
    {L"Control.Analysis.Global.uIgnoredChanMask", kUnsignedInt, L"{7D2CCB7D-4821-11E5-BEEC-50E549C4ED27}", 0, Range(0, 0xFFFFFFFF)},
    {L"Control.Analysis.Global.uLowFreq_Hz", kUnsignedLong, L"{AF924300-6771-11E5-811A-50E549C4ED27}", 0, Range(0, 24000)},
    {L"Control.Analysis.Global.uHighFreq_Hz", kUnsignedLong, L"{AF924301-6771-11E5-811A-50E549C4ED27}", 24000, Range(0, 24000)},
    {L"Control.Analysis.Spatial", StoreWithFlags(kNodeInherit), L"{4353B2F1-482D-11E5-BEEC-50E549C4ED27}", kNone, kNone},
    {L"Control.Analysis.Spatial.fAcousticSmoothTime_s", kFloat, L"{7D2CCB7F-4821-11E5-BEEC-50E549C4ED27}", 0.4, Range(0, 1)},
    {L"Control.Analysis.Spatial.fVisualSmoothTime_s", kFloat, L"{7D2CCB80-4821-11E5-BEEC-50E549C4ED27}", 0.15, Range(0, 1)},
    {L"Control.Analysis.AdaptiveScaling", StoreWithFlags(kNodeInherit), L"{4353B2F2-482D-11E5-BEEC-50E549C4ED27}", kNone, kNone},
    {L"Control.Analysis.AdaptiveScaling.uDynRangeMode", kUnsignedInt, L"{7D2CCB81-4821-11E5-BEEC-50E549C4ED27}", 1, Range(0, 1)},
    {L"Control.Analysis.AdaptiveScaling.fAdaptiveMaxdBRange", kFloat, L"{7D2CCB82-4821-11E5-BEEC-50E549C4ED27}", 40, Range(21, 120)},
    {L"Control.Analysis.AdaptiveScaling.fAdaptiveMaxdBOffset", kFloat, L"{7D2CCB83-4821-11E5-BEEC-50E549C4ED27}", 10, Range(-64, 64)},
    {L"Control.Analysis.AdaptiveScaling.fMaxPowAttackTime_s", kFloat, L"{7D2CCB84-4821-11E5-BEEC-50E549C4ED27}", 0.05, Range(0, 3)},
    {L"Control.Analysis.AdaptiveScaling.fMaxPowReleaseTime_s", kFloat, L"{7D2CCB85-4821-11E5-BEEC-50E549C4ED27}", 0.5, Range(0, 3)},
    {L"Control.Analysis.Radar", StoreWithFlags(kNodeInherit), L"{4353B2F3-482D-11E5-BEEC-50E549C4ED27}", kNone, kNone},
    {L"Control.Analysis.Radar.nBarCountID", kUnsignedInt, L"{7D2CCB86-4821-11E5-BEEC-50E549C4ED27}", 3, Range(0, 5)},
    {L"Control.Analysis.Radar.fPeakAscSmoothTime_s", kFloat, L"{7D2CCB87-4821-11E5-BEEC-50E549C4ED27}", 0.08, Range(0, 5)},
    {L"Control.Analysis.Radar.fPeakDesSmoothTime_s", kFloat, L"{7D2CCB88-4821-11E5-BEEC-50E549C4ED27}", 0.5, Range(0, 5)},
    {L"Control.Analysis.Radar.uLevelScaling", kUnsignedInt, L"{AF924302-6771-11E5-811A-50E549C4ED27}", 2, Range(0, 2)},
    {L"Control.Analysis.Cursor", StoreWithFlags(kNodeInherit), L"{4353B2F4-482D-11E5-BEEC-50E549C4ED27}", kNone, kNone},
    {L"Control.Analysis.Cursor.fAperture_deg", kFloat, L"{7D2CCB89-4821-11E5-BEEC-50E549C4ED27}", 15, Range(2.5, 45)},
    {L"Control.Analysis.Cursor.fAscSmoothTime_s", kFloat, L"{7D2CCB8A-4821-11E5-BEEC-50E549C4ED27}", 0.08, Range(0, 5)},
    {L"Control.Analysis.Cursor.fDesSmoothTime_s", kFloat, L"{7D2CCB8B-4821-11E5-BEEC-50E549C4ED27}", 1, Range(0, 5)},
    {L"Control.Analysis.Cursor.uLevelScaling", kUnsignedInt, L"{AF924302-6771-11E5-811A-50E549C4ED27}", 2, Range(0, 2)},
    {L"Control.Filtering", StoreWithFlags(kNodeInherit), L"{A4811C4F-225A-42F4-A90D-298C7DCBEF5D}", kNone, kNone},
    {L"Control.Filtering.uEnhancerID", kUnsignedInt, L"{E11031A0-4A73-11E5-99F9-50E549C4ED27}", 0, Range(0, 3)},
    {L"Control.Filtering.bEnhancerAudioFilteringState", kBool, L"{E11031A1-4A73-11E5-99F9-50E549C4ED27}", false, Range(false, true)},
    {L"Control.Filtering.bEnhancerAudioFilteringStartTimer", kBool, L"{E11031A2-4A73-11E5-99F9-50E549C4ED27}", false, Range(false, true)},
    {L"Control.Filtering.fEnhancerAudioFilteringDuration_s", kFloat, L"{E11031A3-4A73-11E5-99F9-50E549C4ED27}", 10, Range(0, 30)},
    {L"Control.Filtering.fBoostGain_dB", kFloat, L"{52FB7790-5089-11E5-9FF1-50E549C4ED27}", 0, Range(-24, 24)},
    {L"Control.Filtering.fCutGain_dB", kFloat, L"{52FB7791-5089-11E5-9FF1-50E549C4ED27}", 0, Range(-24, 24)},
    {L"Control.Filtering.Enhancer[k]", FixedArrayOfStores(4, kNodeInherit), L"{9476BB36-6AAE-4D4E-8400-FE3D1779EF6C}", kNone, kNone},
    {L"Control.Filtering.Enhancer[k].fBoostGain_dB", kFloat, L"{52FB7790-5089-11E5-9FF1-50E549C4ED27}", 0, Range(-24, 24)},
    {L"Control.Filtering.Enhancer[k].fCutGain_dB", kFloat, L"{52FB7791-5089-11E5-9FF1-50E549C4ED27}", 0, Range(-24, 24)},
    {L"Control.Filtering.Enhancer[k].uLowFreq_Hz", kUnsignedLong, L"{AF924300-6771-11E5-811A-50E549C4ED27}", 0, Range(0, 24000)},
    {L"Control.Filtering.Enhancer[k].uHighFreq_Hz", kUnsignedLong, L"{AF924301-6771-11E5-811A-50E549C4ED27}", 24000, Range(0, 24000)},
    {L"Control.Graphics", StoreWithFlags(kNodeInherit), L"{26CFA918-6513-4828-A53D-7BA35D9C2F72}", kNone, kNone},
    {L"Control.Graphics.uDataTimeout_ms", kUnsignedLong, L"{6F815DE0-797D-11E5-BE28-50E549C4ED27}", 2000, Range(0, 60000)},

    {L"Feedback", StoreWithFlags(kNodeRead | kNodeWrite | kNodeOwnKey | kNodeVolatile), L"{752EDE94-01E3-4298-9FA5-4A4F89A738E0}", kNone, kNone},
    {L"Feedback.Filtering", StoreWithFlags(kNodeInherit), L"{734B78AC-8B9E-44AC-BFCD-D393CAEB26B4}", kNone, kNone},
    {L"Feedback.Filtering.fEnhancerTimeRatio", kFloat, L"{F6AC9C0C-3222-439F-AAD7-8E3D3C78E799}", 0, Range(0, 1)},
    {L"Feedback.FeedbackSession[n]", ItemVectorOfStores(kNodeInherit), L"{421E1B29-D5D1-4E92-BB9C-4A7EB309A1D0}", kNone, kNone},
    {L"Feedback.FeedbackSession[n].uSessionID", kUnsigned64, L"{6EA5AB60-A5A8-11E5-8866-50E549C4ED27}", 0, Range(0, 0xFFFFFFFFFFFFFFFF)},
    {L"Feedback.FeedbackSession[n].uTimeStamp", kUnsigned64, L"{6EA5AB61-A5A8-11E5-8866-50E549C4ED27}", 0, Range(0, 0xFFFFFFFFFFFFFFFF)},
    {L"Feedback.FeedbackSession[n].uChangeTimeStamp", kUnsigned64, L"{6EA5AB62-A5A8-11E5-8866-50E549C4ED27}", 0, Range(0, 0xFFFFFFFFFFFFFFFF)},
    {L"Feedback.FeedbackSession[n].Analysis", StoreWithFlags(kNodeInherit), L"{A9CB99FA-5991-4205-991F-170048953D20}", kNone, kNone},
    {L"Feedback.FeedbackSession[n].Analysis.Radar", StoreWithFlags(kNodeInherit), L"{1142A260-4D88-11E5-99F9-50E549C4ED27}", kNone, kNone},
    {L"Feedback.FeedbackSession[n].Analysis.Radar.nBars", kUnsignedInt, L"{65221EF1-2C89-427F-BEF8-2DA4242189FA}", 8, Range(0, 24)},
    {L"Feedback.FeedbackSession[n].Analysis.Radar.BarData[k]", FixedArrayOf(kBlob, 24), L"{0CA8E8B0-4D8A-11E5-99F9-50E549C4ED27}", kEightZeroBytes, kNone},
    {L"Feedback.FeedbackSession[n].Analysis.Cursor", StoreWithFlags(kNodeInherit), L"{1142A261-4D88-11E5-99F9-50E549C4ED27}", kNone, kNone},
    {L"Feedback.FeedbackSession[n].Analysis.Cursor.nCursors", kUnsignedInt, L"{30F6E642-E8C7-4045-A436-3C8A5D522BEE}", 1, Range(0, 1)},
    {L"Feedback.FeedbackSession[n].Analysis.Cursor.CursorData[k]", FixedArrayOf(kBlob, 1), L"{0CA8E8B1-4D8A-11E5-99F9-50E549C4ED27}", kEightZeroBytes, kNone},
    {L"Sessions", StoreWithFlags(kNodeRead | kNodeWrite | kNodeSelfUpdate | kNodeVolatile), L"{98F8124E-9DF3-4E50-AC45-B0D05C527EAA}", kNone, kNone},
    {L"Sessions.Session[n]", ItemVectorOfStores(kNodeInherit), L"{2135B7D1-E6A3-40BF-928A-92365ED31540}", kNone, kNone},
    {L"Sessions.Session[n].uID", kUnsigned64, L"{18BDB850-A40F-11E5-8866-50E549C4ED27}", 0, Range(0, 0xFFFFFFFFFFFFFFFF)},
    {L"Sessions.Session[n].szName", kWideString, L"{18BDB851-A40F-11E5-8866-50E549C4ED27}", L"", kNone},
    {L"Sessions.Session[n].uTime", kUnsigned64, L"{18BDB852-A40F-11E5-8866-50E549C4ED27}", 0, Range(0, 0xFFFFFFFFFFFFFFFF)},
    {L"Profiles", StoreWithFlags(kNodeRead | kNodeWrite | kNodeSelfUpdate), L"{3F2BF6E8-A7FC-11E5-8367-F07959607BB1}", kNone, kNone},
    {L"Profiles.Profile[n]", ItemVectorOfStores(kNodeInherit), L"{5026F826-A7FC-11E5-8367-F07959607BB1}", kNone, kNone},
    {L"Profiles.Profile[n].szFriendlyName", kWideString, L"{5B6749F1-B86D-11E5-A837-0800200C9A66}", L"", kNone},
    {L"Profiles.Profile[n].bState", kBool, L"{5B6749F2-B86D-11E5-A837-0800200C9A66}", true, Range(false, true)},
    {L"Profiles.Profile[n].szFullPathExeName", kWideString, L"{5B677100-B86D-11E5-A837-0800200C9A66}", L"", kNone},
    {L"Shortcuts", StoreWithFlags(kNodeRead | kNodeWrite | kNodeSelfUpdate), L"{422EACD8-46B8-4A40-A51B-DE92C32AB7E5}", kNone, kNone},
    {L"Shortcuts.szConfiguratorId", kWideString, L"{B64D909C-B35B-4F8A-91C5-C279B036D08B}", L"", kNone},
    {L"Shortcuts.bState", kBool, L"{FA829D9F-4A4B-419E-B59F-7BEE21B8F73A}", true, Range(false, true)},
    {L"Shortcuts.Cursor2DDisplayState", kUnsignedInt, L"{0E4D382A-D011-429F-8054-B1CDAB61E24A}", 0x43A0A2, Range(0, 0xFFFFFFFF)},
    {L"Shortcuts.RadarDisplayState", kUnsignedInt, L"{46F2EAA5-356B-4ACD-ACA2-D5D656C89743}", 0x53A0A2, Range(0, 0xFFFFFFFF)},
    {L"Shortcuts.EnhancerDisplayState", kUnsignedInt, L"{92EC1238-353B-47FD-8B21-EDE506BA3120}", 0x41A0A2, Range(0, 0xFFFFFFFF)},
    {L"Shortcuts.Pointer3DDisplayState", kUnsignedInt, L"{5EB4CA53-B35F-44D9-9EED-AC921105D82D}", 0x47A0A2, Range(0, 0xFFFFFFFF)},
    {L"Shortcuts.EnhancerSwitch", kUnsignedInt, L"{E0BE5817-37AD-4A03-9A1F-BD838B376BBE}", 0x48A0A2, Range(0, 0xFFFFFFFF)},
    {L"Shortcuts.EnhancerAudioFilteringStartTimer", kUnsignedInt, L"{4E706A1B-B2E5-451E-98BC-24167A13844E}", 0x42A0A2, Range(0, 0xFFFFFFFF)},
    {L"Shortcuts.NextSkin", kUnsignedInt, L"{6DA3AA05-CA81-11E5-83BD-F07959607BB1}", 0x54A0A2, Range(0, 0xFFFFFFFF)},
    {L"Shortcuts.PrevSkin", kUnsignedInt, L"{227F0ED6-BB35-4797-BC42-2F09F8D5FDB1}", 0x59A0A2, Range(0, 0xFFFFFFFF)},
    {L"Shortcuts.HalvornState", kUnsignedInt, L"{13EC3FBD-7477-4059-8419-3EAB403153F4}", 0, Range(0, 0xFFFFFFFF)},
    };
    // clang-format on
};
} // namespace Models
