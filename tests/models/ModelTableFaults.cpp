// Model tables that each break one rule, and code outside the models that
// names a row wrongly. Built alone with one HP_CASE_<name> defined, each case
// must stop the build with a message that names the row by its path and the
// rule it breaks (tests/models/CMakeLists.txt holds the expected messages).

#include "models/ModelClasses.h"

namespace ModelsTest
{
using namespace Models;

struct Table
{
    static constexpr RootRow kRoot{L"Faults", L"{D0FE5C3A-52D3-4C1A-BDDB-8A88A6D3D0A5}", kNodeInherit};

    // clang-format off
    static constexpr Row kRows[] = {
    {L"Radar", StoreWithFlags(kNodeRead | kNodeWrite | kNodeSelfUpdate), L"{01E34D10-4B0A-11E5-99F9-50E549C4ED27}", kNone, kNone},
#if defined(HP_CASE_DefaultOutsideItsRange)
    {L"Radar.fAlpha", kFloat, L"{C8632084-4B0D-11E5-99F9-50E549C4ED27}", 0.05, Range(0.1, 1)},
#else
    {L"Radar.fAlpha", kFloat, L"{C8632084-4B0D-11E5-99F9-50E549C4ED27}", 1, Range(0.1, 1)},
#endif
#if defined(HP_CASE_ElementsWrittenInWords)
    {L"Radar.szSignalName[0..3]", FixedArrayOf(kWideString, 4), L"{2AFEDCD0-79A1-11E5-BE28-50E549C4ED27}", L"", kNone},
#elif defined(HP_CASE_BracketsDisagreeWithTheKind)
    {L"Radar.szSignalName[n]", FixedArrayOf(kWideString, 4), L"{2AFEDCD0-79A1-11E5-BE28-50E549C4ED27}", L"", kNone},
#else
    {L"Radar.szSignalName[k]", FixedArrayOf(kWideString, 4), L"{2AFEDCD0-79A1-11E5-BE28-50E549C4ED27}", L"", kNone},
#endif
    {L"Skins", StoreWithFlags(kNodeRead | kNodeWrite | kNodeSelfUpdate), L"{6202D0DA-C8E7-11E5-83B8-F07959607BB1}", kNone, kNone},
    {L"Skins.Skin[n]", ItemVectorOfStores(kNodeInherit), L"{71F60F56-C8E7-11E5-83B8-F07959607BB1}", kNone, kNone},
#if defined(HP_CASE_AParentWrittenOtherwise)
    {L"Skins.Skin[k].ID", kGuid, L"{272B2C3B-0602-4662-93CE-642AB09EA369}", kAllZeroGuid, kNone},
#else
    {L"Skins.Skin[n].ID", kGuid, L"{272B2C3B-0602-4662-93CE-642AB09EA369}", kAllZeroGuid, kNone},
#endif
    {L"Skins.Skin[n].Radar", StoreWithFlags(kNodeInherit), L"{8D597B75-C901-11E5-83BC-F07959607BB1}", kNone, kNone},
#if defined(HP_CASE_OneDefinitionWrittenTwoWays)
    {L"Skins.Skin[n].Radar.fAlpha", kFloat, L"{C8632084-4B0D-11E5-99F9-50E549C4ED27}", 0.5, Range(0.1, 1)},
#else
    {L"Skins.Skin[n].Radar.fAlpha", kFloat, L"{C8632084-4B0D-11E5-99F9-50E549C4ED27}", 1, Range(0.1, 1)},
#endif
    };
    // clang-format on
};

DataSystem::INodeDescriptor* RootDescriptor()
{
    return CModelRoot<Table>::Descriptor();
}

#if defined(HP_CASE_AnUnknownPathOutside)
const wchar_t* Guid()
{
    return RowOf<Table, "Radar.fAlhpa">.GuidText();
}
#elif defined(HP_CASE_AnElementsPathAsLookUpText)
const wchar_t* LookUpText()
{
    return RowOf<Table, "Skins.Skin[n].ID">.Path();
}
#else
const wchar_t* LookUpText()
{
    return RowOf<Table, "Radar.fAlpha">.Path();
}
#endif
} // namespace ModelsTest
