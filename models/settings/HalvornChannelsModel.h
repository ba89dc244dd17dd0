#pragma once

// The settings model "HalvornChannelsDataSystem": the display settings of the
// radar, the 2D and 3D cursors and the enhancer, and the skins. One row per
// path below the root, in construction order.

#include "models/ModelTable.h"

namespace Models
{
// The default of each szSignalName element, by element index.
const wchar_t* GetDefaultSignalName(uint64_t index);

struct HalvornChannelsModel
{
    static constexpr RootRow kRoot{L"HalvornChannelsDataSystem", L"{D0FE5C3A-52D3-4C1A-BDDB-8A88A6D3D0A5}",
                                   kNodeInherit};

    // clang-format off
    static constexpr Row kRows[] = {
    // path below the root | kind | GUID | default | range
    {L"szConfiguratorId", kWideString, L"{27B2565C-F991-4C01-83B5-78F7F4B8B74E}", L"", kNone},
    {L"CommonGraphics", StoreWithFlags(kNodeRead | kNodeWrite | kNodeSelfUpdate), L"{26CFA914-6513-4828-A53D-7BA35D9C2F72}", kNone, kNone},
    {L"CommonGraphics.bTestMode", kBool, L"{6F815DE1-797D-11E5-BE28-50E549C4ED27}", false, Range(false, true)},
    {L"CommonGraphics.productUIOpenMode", kInt, L"{7D94FCA9-D4CB-47EA-B0FB-6917FDD13B59}", 0, Range(-2147483648, 2147483647)},
    {L"CommonGraphics.Radar", StoreWithFlags(kNodeInherit), L"{01E34D10-4B0A-11E5-99F9-50E549C4ED27}", kNone, kNone},
    {L"CommonGraphics.Radar.Render", StoreWithFlags(kNodeInherit), L"{D21C6324-3414-4455-90A1-C9D8089392AB}", kNone, kNone},
    {L"CommonGraphics.Radar.Render.fCamViewAngle_deg", kFloat, L"{C8632083-4B0D-11E5-99F9-50E549C4ED27}", 50, Range(2.5, 180)},
    {L"CommonGraphics.Radar.Render.uAntialias", kUnsignedInt, L"{C8632086-4B0D-11E5-99F9-50E549C4ED27}", 2, Range(0, 2)},
    {L"CommonGraphics.Radar.Render.bDisplayOn", kBool, L"{C863208C-4B0D-11E5-99F9-50E549C4ED27}", true, Range(false, true)},
    {L"CommonGraphics.Radar.Render.uPositionSetup", kUnsignedInt, L"{C863208D-4B0D-11E5-99F9-50E549C4ED27}", 0, Range(0, 1)},
    {L"CommonGraphics.Radar.AdvancedRender", StoreWithFlags(kNodeInherit), L"{EAD0AD21-4B0A-11E5-99F9-50E549C4ED27}", kNone, kNone},
    {L"CommonGraphics.Radar.AdvancedRender.uValueRenderMode", kUnsignedInt, L"{04D499E0-78D1-11E5-BE28-50E549C4ED27}", 1, Range(0, 1)},
    {L"CommonGraphics.Radar.AdvancedRender.bShowStrokes", kBool, L"{E965F701-0A0F-415C-B01A-4350DFDE2A88}", true, Range(false, true)},
    {L"CommonGraphics.Cursor2D", StoreWithFlags(kNodeInherit), L"{01E34D11-4B0A-11E5-99F9-50E549C4ED27}", kNone, kNone},
    {L"CommonGraphics.Cursor2D.Design", StoreWithFlags(kNodeInherit), L"{B52BB649-DA80-4A56-BD1F-4ABE266692A9}", kNone, kNone},
    {L"CommonGraphics.Cursor2D.Design.fLayer1Alpha", kFloat, L"{A53DE9C0-4B21-11E5-99F9-50E549C4ED27}", 1, Range(0, 1)},
    {L"CommonGraphics.Cursor2D.Design.fLayer2Alpha", kFloat, L"{A53DE9C1-4B21-11E5-99F9-50E549C4ED27}", 1, Range(0, 1)},
    {L"CommonGraphics.Cursor2D.Design.fLayer3Alpha", kFloat, L"{A53DE9C2-4B21-11E5-99F9-50E549C4ED27}", 1, Range(0, 1)},
    {L"CommonGraphics.Cursor2D.Design.fCursorOpacityMin", kFloat, L"{A53DE9C3-4B21-11E5-99F9-50E549C4ED27}", 0, Range(0, 1)},
    {L"CommonGraphics.Cursor2D.Design.fCursorOpacityClamp", kFloat, L"{A53DE9C4-4B21-11E5-99F9-50E549C4ED27}", 1, Range(0, 1)},
    {L"CommonGraphics.Cursor2D.Design.uCursorColor", kUnsignedInt, L"{A53DE9C5-4B21-11E5-99F9-50E549C4ED27}", 0xFF1594C3, Range(0, 0xFFFFFFFF)},
    {L"CommonGraphics.Cursor2D.Render", StoreWithFlags(kNodeInherit), L"{B52BB64A-DA80-4A56-BD1F-4ABE266692A9}", kNone, kNone},
    {L"CommonGraphics.Cursor2D.Render.fCamViewAngle_deg", kFloat, L"{C8632083-4B0D-11E5-99F9-50E549C4ED27}", 50, Range(2.5, 180)},
    {L"CommonGraphics.Cursor2D.Render.uAntialias", kUnsignedInt, L"{C8632086-4B0D-11E5-99F9-50E549C4ED27}", 2, Range(0, 2)},
    {L"CommonGraphics.Cursor2D.Render.bDisplayOn", kBool, L"{C863208C-4B0D-11E5-99F9-50E549C4ED27}", true, Range(false, true)},
    {L"CommonGraphics.Cursor2D.Render.uPositionSetup", kUnsignedInt, L"{C863208D-4B0D-11E5-99F9-50E549C4ED27}", 0, Range(0, 1)},
    {L"CommonGraphics.Cursor2D.Render.fObjectPosXRatio", kFloat, L"{C8632088-4B0D-11E5-99F9-50E549C4ED27}", 0, Range(-1, 1)},
    {L"CommonGraphics.Cursor2D.Render.fObjectPosYRatio", kFloat, L"{C8632089-4B0D-11E5-99F9-50E549C4ED27}", 0, Range(-1, 1)},
    {L"CommonGraphics.Cursor2D.Render.fAlpha", kFloat, L"{C8632084-4B0D-11E5-99F9-50E549C4ED27}", 1, Range(0.1, 1)},
    {L"CommonGraphics.Cursor2D.Render.fScaleRatio", kFloat, L"{C8632085-4B0D-11E5-99F9-50E549C4ED27}", 0.2, Range(0.2, 0.5)},
    {L"CommonGraphics.Cursor3D", StoreWithFlags(kNodeInherit), L"{01E34D12-4B0A-11E5-99F9-50E549C4ED27}", kNone, kNone},
    {L"CommonGraphics.Cursor3D.GraphicalFeedback", StoreWithFlags(kNodeInherit), L"{4990B53E-052C-4E0A-B781-B4398F1196F7}", kNone, kNone},
    {L"CommonGraphics.Cursor3D.GraphicalFeedback.fObjectPosX", kFloat, L"{9CAAEEA8-0C45-44E7-B859-D340B405B456}", 0, Range(0, 9999)},
    {L"CommonGraphics.Cursor3D.GraphicalFeedback.fObjectPosY", kFloat, L"{9CAAEEA9-0C45-44E7-B859-D340B405B456}", 0, Range(0, 9999)},
    {L"CommonGraphics.Cursor3D.GraphicalFeedback.fObjectHeight", kFloat, L"{9CAAEEAA-0C45-44E7-B859-D340B405B456}", 0, Range(0, 9999)},
    {L"CommonGraphics.Cursor3D.GraphicalFeedback.fObjectWidth", kFloat, L"{9CAAEEAB-0C45-44E7-B859-D340B405B456}", 0, Range(0, 9999)},
    {L"CommonGraphics.Cursor3D.Render", StoreWithFlags(kNodeInherit), L"{CDBCE49C-ECCB-413F-9A9A-4C2A06EC63D3}", kNone, kNone},
    {L"CommonGraphics.Cursor3D.Render.fCamViewAngle_deg", kFloat, L"{7215CD90-3575-4899-96FF-664E51262199}", 41.51, Range(2.5, 180)},
    {L"CommonGraphics.Cursor3D.Render.uAntialias", kUnsignedInt, L"{C8632086-4B0D-11E5-99F9-50E549C4ED27}", 2, Range(0, 2)},
    {L"CommonGraphics.Cursor3D.Render.bDisplayOn", kBool, L"{C863208C-4B0D-11E5-99F9-50E549C4ED27}", true, Range(false, true)},
    {L"CommonGraphics.Cursor3D.Render.uPositionSetup", kUnsignedInt, L"{C863208D-4B0D-11E5-99F9-50E549C4ED27}", 0, Range(0, 1)},
    {L"CommonGraphics.Enhancer", StoreWithFlags(kNodeInherit), L"{01E34D13-4B0A-11E5-99F9-50E549C4ED27}", kNone, kNone},
    {L"CommonGraphics.Enhancer.szSignalName[k]", FixedArrayOf(kWideString, 4), L"{2AFEDCD0-79A1-11E5-BE28-50E549C4ED27}", ByElementIndex(&GetDefaultSignalName), kNone},
    {L"CommonGraphics.Enhancer.szAudioBoostTitle", kWideString, L"{2AFEDCD1-79A1-11E5-BE28-50E549C4ED27}", L"Audio Boost", kNone},
    {L"CommonGraphics.Enhancer.szRadarSignalTitle", kWideString, L"{2AFEDCD2-79A1-11E5-BE28-50E549C4ED27}", L"Radar Signal", kNone},
    {L"CommonGraphics.Enhancer.Render", StoreWithFlags(kNodeInherit), L"{D21C6324-3414-4455-90A1-C9D8089392AB}", kNone, kNone},
    {L"CommonGraphics.Enhancer.Render.fCamViewAngle_deg", kFloat, L"{C8632083-4B0D-11E5-99F9-50E549C4ED27}", 50, Range(2.5, 180)},
    {L"CommonGraphics.Enhancer.Render.uAntialias", kUnsignedInt, L"{C8632086-4B0D-11E5-99F9-50E549C4ED27}", 2, Range(0, 2)},
    {L"CommonGraphics.Enhancer.Render.bDisplayOn", kBool, L"{C863208C-4B0D-11E5-99F9-50E549C4ED27}", true, Range(false, true)},
    {L"CommonGraphics.Enhancer.Render.uPositionSetup", kUnsignedInt, L"{C863208D-4B0D-11E5-99F9-50E549C4ED27}", 0, Range(0, 1)},

    {L"Skins", StoreWithFlags(kNodeRead | kNodeWrite | kNodeSelfUpdate), L"{6202D0DA-C8E7-11E5-83B8-F07959607BB1}", kNone, kNone},
    {L"Skins.CurrentSkinId", kGuid, L"{C9B2329E-29E0-44F9-8B08-62248643A4DC}", kAllZeroGuid, kNone},
    {L"Skins.Skin[n]", ItemVectorOfStores(kNodeInherit), L"{71F60F56-C8E7-11E5-83B8-F07959607BB1}", kNone, kNone},
    {L"Skins.Skin[n].szSkinName", kWideString, L"{64A679E6-C98D-11E5-83BC-F07959607BB1}", L"", kNone},
    {L"Skins.Skin[n].ID", kGuid, L"{272B2C3B-0602-4662-93CE-642AB09EA369}", kAllZeroGuid, kNone},
    {L"Skins.Skin[n].szUIBackgroundPath", kWideString, L"{D72E2470-D012-11E5-83C9-F07959607BB1}", L"", kNone},
    {L"Skins.Skin[n].Radar", StoreWithFlags(kNodeInherit), L"{8D597B75-C901-11E5-83BC-F07959607BB1}", kNone, kNone},
    {L"Skins.Skin[n].Radar.Design", StoreWithFlags(kNodeInherit), L"{EAD0AD20-4B0A-11E5-99F9-50E549C4ED27}", kNone, kNone},
    {L"Skins.Skin[n].Radar.Design.fLayer1Alpha", kFloat, L"{6F4BE5C0-4B09-11E5-99F9-50E549C4ED27}", 0.6, Range(0, 1)},
    {L"Skins.Skin[n].Radar.Design.fLayer2Alpha", kFloat, L"{6F4BE5C1-4B09-11E5-99F9-50E549C4ED27}", 0.7, Range(0, 1)},
    {L"Skins.Skin[n].Radar.Design.fLayer3Alpha", kFloat, L"{6F4BE5C2-4B09-11E5-99F9-50E549C4ED27}", 0.2, Range(0, 1)},
    {L"Skins.Skin[n].Radar.Design.fLayer4Alpha", kFloat, L"{6F4BE5C3-4B09-11E5-99F9-50E549C4ED27}", 0.4, Range(0, 1)},
    {L"Skins.Skin[n].Radar.Design.fLayer5Alpha", kFloat, L"{6F4BE5C9-4B09-11E5-99F9-50E549C4ED27}", 1, Range(0, 1)},
    {L"Skins.Skin[n].Radar.Design.fMasterHue", kFloat, L"{FC143072-4D50-4070-985C-2662B0C2157F}", 0, Range(0, 360)},
    {L"Skins.Skin[n].Radar.Render", StoreWithFlags(kNodeInherit), L"{425C5BF9-C8F8-11E5-83B9-F07959607BB1}", kNone, kNone},
    {L"Skins.Skin[n].Radar.Render.fObjectPosXRatio", kFloat, L"{C8632088-4B0D-11E5-99F9-50E549C4ED27}", 0, Range(-1, 1)},
    {L"Skins.Skin[n].Radar.Render.fObjectPosYRatio", kFloat, L"{C8632089-4B0D-11E5-99F9-50E549C4ED27}", 0, Range(-1, 1)},
    {L"Skins.Skin[n].Radar.Render.fAlpha", kFloat, L"{C8632084-4B0D-11E5-99F9-50E549C4ED27}", 1, Range(0.1, 1)},
    {L"Skins.Skin[n].Radar.Render.fScaleRatio", kFloat, L"{C8632085-4B0D-11E5-99F9-50E549C4ED27}", 0.2, Range(0.2, 0.5)},
    {L"Skins.Skin[n].Enhancer", StoreWithFlags(kNodeInherit), L"{D3BB3F66-C989-11E5-83BC-F07959607BB1}", kNone, kNone},
    {L"Skins.Skin[n].Enhancer.Design", StoreWithFlags(kNodeInherit), L"{8539E412-997F-4554-958F-9ABC79B20607}", kNone, kNone},
    {L"Skins.Skin[n].Enhancer.Design.fLayer1Alpha", kFloat, L"{92636520-4B26-11E5-99F9-50E549C4ED27}", 1, Range(0, 1)},
    {L"Skins.Skin[n].Enhancer.Design.fLayer2Alpha", kFloat, L"{92636521-4B26-11E5-99F9-50E549C4ED27}", 1, Range(0, 1)},
    {L"Skins.Skin[n].Enhancer.Design.fLayer3Alpha", kFloat, L"{92636522-4B26-11E5-99F9-50E549C4ED27}", 1, Range(0, 1)},
    {L"Skins.Skin[n].Enhancer.Design.fLayer4Alpha", kFloat, L"{92636523-4B26-11E5-99F9-50E549C4ED27}", 1, Range(0, 1)},
    {L"Skins.Skin[n].Enhancer.Design.fMasterHue", kFloat, L"{DEDC56D2-087E-482F-86E0-3551ABE79967}", 0, Range(0, 360)},
    {L"Skins.Skin[n].Enhancer.Render", StoreWithFlags(kNodeInherit), L"{655815E6-DE06-47B3-BF6F-4D79507DBD5D}", kNone, kNone},
    {L"Skins.Skin[n].Enhancer.Render.fObjectPosXRatio", kFloat, L"{C8632088-4B0D-11E5-99F9-50E549C4ED27}", 0, Range(-1, 1)},
    {L"Skins.Skin[n].Enhancer.Render.fObjectPosYRatio", kFloat, L"{C8632089-4B0D-11E5-99F9-50E549C4ED27}", 0, Range(-1, 1)},
    {L"Skins.Skin[n].Enhancer.Render.fAlpha", kFloat, L"{C8632084-4B0D-11E5-99F9-50E549C4ED27}", 1, Range(0.1, 1)},
    {L"Skins.Skin[n].Enhancer.Render.fScaleRatio", kFloat, L"{9B892BE5-9214-41F3-B3FA-2FEF56D58756}", 0.2, Range(0.2, 0.34)},
    {L"Skins.Skin[n].Cursor3D", StoreWithFlags(kNodeInherit), L"{CB4C2654-C989-11E5-83BC-F07959607BB1}", kNone, kNone},
    {L"Skins.Skin[n].Cursor3D.Design", StoreWithFlags(kNodeInherit), L"{9F629660-4B21-11E5-99F9-50E549C4ED27}", kNone, kNone},
    {L"Skins.Skin[n].Cursor3D.Design.fMasterHue", kFloat, L"{3FB96E80-03B0-4F47-A918-80397E7FA28F}", 0, Range(0, 360)},
    {L"Skins.Skin[n].Cursor3D.Design.fCursorOpacityMin", kFloat, L"{3FE5C632-D6CA-4B97-AE03-8EE80437774B}", 0, Range(0, 1)},
    {L"Skins.Skin[n].Cursor3D.Design.fCursorOpacityClamp", kFloat, L"{1ABD9FAC-2EAA-4FB5-B3A1-2EE2AD4CA022}", 1, Range(0, 1)},
    {L"Skins.Skin[n].Cursor3D.Render", StoreWithFlags(kNodeInherit), L"{9F629661-4B21-11E5-99F9-50E549C4ED27}", kNone, kNone},
    {L"Skins.Skin[n].Cursor3D.Render.fScaleRatio", kFloat, L"{7C5E3541-4B23-11E5-99F9-50E549C4ED27}", 0.12, Range(0.1, 0.28)},
    {L"Skins.Skin[n].Cursor3D.Render.fDistance_m", kFloat, L"{7F7BDBC0-4B25-11E5-99F9-50E549C4ED27}", 2.7, Range(0, 50)},
    {L"Skins.Skin[n].Cursor3D.Render.fHeightOffset_m", kFloat, L"{7F7BDBC1-4B25-11E5-99F9-50E549C4ED27}", 0.7, Range(0, 10)},
    {L"Skins.Skin[n].Cursor3D.Render.fCamDist_m", kFloat, L"{7F7BDBC2-4B25-11E5-99F9-50E549C4ED27}", 10, Range(0, 50)},
    {L"Skins.Skin[n].Cursor3D.Render.fCamElevation_deg", kFloat, L"{7F7BDBC3-4B25-11E5-99F9-50E549C4ED27}", 16, Range(0, 90)},
    {L"Skins.Skin[n].Cursor3D.Render.fAlpha", kFloat, L"{C8632084-4B0D-11E5-99F9-50E549C4ED27}", 1, Range(0.1, 1)},
    };
    // clang-format on
};
} // namespace Models
