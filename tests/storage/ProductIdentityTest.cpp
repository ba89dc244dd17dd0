#include "storage/ProductIdentity.h"

#include "common/ScopedHandles.h"
#include "tests/support/CaseNames.h"
#include "tests/support/DebugStreamCapture.h"
#include "tests/support/Folders.h"
#include "tests/support/LogCapture.h"

#include <windows.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using TestSupport::LogCapture;
using TestSupport::Narrow;
using TestSupport::PrintTo;

namespace
{
constexpr Common::GUID kStorageProductKey{0x3A76CD51, 0xA0DC, 0x47B6, {0xB7, 0xAD, 0x9D, 0xA5, 0x4A, 0x3C, 0x44, 0xAB}};
// Compared as a whole line, so a change to the wording or to the number breaks the reading tests.
// The 14 is also the code that the failing cases expect back.
constexpr wchar_t kNotFoundLine[] = L"Error 14 in function DataSystem::GetProductDesc: Product infos not found";

// The arguments follow the order in which Describe joins the fields, so a table row can be read
// against a failure message from left to right.
ProductDesc Desc(const wchar_t* company, const wchar_t* product, const wchar_t* major, const wchar_t* minor,
                 uint32_t flags)
{
    ProductDesc desc;
    desc.company = company;
    desc.product = product;
    desc.majorVersion = major;
    desc.minorVersion = minor;
    desc.keyPathFlags = flags;
    return desc;
}

// Used on both sides of the library path comparison: Windows treats paths that differ only in case
// as the same file, and the loader may report another case than the one the test built.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = towlower(c);
    return text;
}

// Joins the five fields so that one comparison covers them and a failure prints the whole
// identity. The answers in kAcme, for example, give "Acme|Widget|3|9|0".
std::wstring Describe(const ProductDesc& d)
{
    return d.company + L"|" + d.product + L"|" + d.majorVersion + L"|" + d.minorVersion + L"|" +
           std::to_wstring(d.keyPathFlags);
}

// The stand-in library's answers, set in this process's environment for one
// scope. Null leaves a setting unset.
struct LibraryAnswers
{
    const wchar_t* company;
    const wchar_t* product;
    const wchar_t* major;
    const wchar_t* minor;
    // Either the text to answer with or a marked form: "hr:" and a hexadecimal failure code makes
    // the query fail, and "i4:5" makes it succeed with something that is not a text.
    const wchar_t* query;
};
constexpr LibraryAnswers kAcme{L"Acme", L"Widget", L"3", L"9", L"Widget Store"};

// Keeps the old value of each variable before overwriting it and writes the old values back at the
// end of the scope, so a case leaves nothing behind for the next one.
class ScopedLibraryAnswers
{
public:
    explicit ScopedLibraryAnswers(const LibraryAnswers& answers)
    {
        // All five are set every time, also the null ones. A setting inherited from the
        // surrounding environment would otherwise leak into a case that wants it unset.
        Set(L"HP_PRODUCT_INFO_COMPANY", answers.company);
        Set(L"HP_PRODUCT_INFO_PRODUCT", answers.product);
        Set(L"HP_PRODUCT_INFO_MAJOR", answers.major);
        Set(L"HP_PRODUCT_INFO_MINOR", answers.minor);
        Set(L"HP_PRODUCT_INFO_QUERY", answers.query);
    }
    ~ScopedLibraryAnswers()
    {
        // A null value deletes the variable, so one that did not exist before is gone again
        // instead of being left empty.
        for (const auto& [name, value] : m_previous)
            SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
    // A copy would restore the variables a second time, at a moment when another scope may already
    // have set them.
    ScopedLibraryAnswers(const ScopedLibraryAnswers&) = delete;
    ScopedLibraryAnswers& operator=(const ScopedLibraryAnswers&) = delete;

private:
    void Set(const wchar_t* name, const wchar_t* value)
    {
        wchar_t buffer[1024];
        // GetEnvironmentVariableW returns 0 for an empty variable as well as for a missing one,
        // and only the last error tells them apart. It is cleared first because a successful call
        // need not reset it.
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
        bool present = length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
        // An empty variable is saved as an empty string and a missing one as nullopt; the
        // destructor needs the difference to choose between writing and deleting.
        m_previous.emplace_back(name,
                                present ? std::optional<std::wstring>(std::wstring(buffer, length)) : std::nullopt);
        SetEnvironmentVariableW(name, value);
    }

    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> m_previous;
};

// A value as a case stores it in the registry; a REG_SZ holds the number as text.
struct Stored
{
    // When false, Store deletes the value and looks at neither the type nor the number.
    bool present;
    DWORD type;
    DWORD number;
};
constexpr Stored kAbsent{false, REG_NONE, 0};
constexpr Stored Dword(DWORD number)
{
    return {true, REG_DWORD, number};
}
constexpr Stored Text(DWORD number)
{
    return {true, REG_SZ, number};
}

// Returns void because ASSERT_EQ leaves the function on failure. That ends Store alone; the caller
// goes on, with the test already marked as failed.
void Store(HKEY key, const wchar_t* name, const Stored& value)
{
    if (!value.present)
    {
        // The result is ignored, since a value that was not there to begin with is already in the
        // wanted state.
        RegDeleteValueW(key, name);
        return;
    }
    std::wstring text = std::to_wstring(value.number);
    // The size is given in bytes and a REG_SZ includes its terminator: the number 2 becomes the
    // text "2", so (1 + 1) * 2 = 4 bytes are written.
    LSTATUS status =
        value.type == REG_DWORD
            ? RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number), sizeof(DWORD))
            : RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    ASSERT_EQ(status, ERROR_SUCCESS);
}

// One subkey of the cohabitation key: the key of the tested product, or of
// another one, holding "AppIsReady".
struct Cohabitant
{
    bool forTestedProduct;
    Stored appIsReady;
};

// The same name serves as the registry key and as the product in the descriptions passed to the
// code under test. The two must agree, or no case would find a ready product.
constexpr wchar_t kTestedProduct[] = L"HalvornTestProduct";
// Also marks what RemoveCohabitants may delete; subkeys with other names are left alone.
constexpr wchar_t kCohabitantPrefix[] = L"HalvornTest-";

// The machine-wide cohabitation key with this test's content, put back as it
// was afterwards. Cohabitants are named so that they enumerate in the order
// they were added, and only the tested product's key is ever looked at, so
// other subkeys that may be there change nothing.
class CohabitationRegistry
{
public:
    // Saves the present value before anything is written. The checks are EXPECT and not ASSERT
    // because a fatal assertion cannot return from a constructor.
    CohabitationRegistry()
    {
        DWORD disposition = 0;
        // KEY_WOW64_64KEY selects the 64-bit view of the registry whatever the bitness of the test
        // program. Full access below HKEY_LOCAL_MACHINE normally needs an elevated process.
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tolvane", 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, m_key.Receive(), &disposition),
                  ERROR_SUCCESS);
        // Remembers whether the key is this object's own, since the destructor must not delete a
        // key that was on the machine before.
        m_created = disposition == REG_CREATED_NEW_KEY;
        // Goes in as the capacity of the buffer and comes back as the number of bytes stored,
        // which is what the destructor has to write back.
        DWORD size = sizeof(m_saved);
        m_savedPresent = RegQueryValueExW(m_key.Get(), L"ProductCohabitation", nullptr, &m_savedType, m_saved, &size) ==
                         ERROR_SUCCESS;
        m_savedSize = size;
        RemoveCohabitants(); // left behind by a run that did not finish
    }

    // The order matters: subkeys go first, then the value is restored, then the handle is closed,
    // and only then is the key removed if this object made it.
    ~CohabitationRegistry()
    {
        RemoveCohabitants();
        if (m_savedPresent)
            RegSetValueExW(m_key.Get(), L"ProductCohabitation", 0, m_savedType, m_saved, m_savedSize);
        else
            RegDeleteValueW(m_key.Get(), L"ProductCohabitation");
        // A key deleted while a handle to it is still open lingers until that handle is closed, so
        // the handle goes first.
        m_key.Reset();
        if (m_created)
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tolvane", KEY_WOW64_64KEY, 0);
    }

    CohabitationRegistry(const CohabitationRegistry&) = delete;
    CohabitationRegistry& operator=(const CohabitationRegistry&) = delete;

    // Adds the cohabitants as numbered subkeys with one product key in each, such as
    // "HalvornTest-1\HalvornTestProduct". The names sort in the order of adding as long as the
    // numbers have one digit; the longest case here uses four.
    void Write(const Stored& cohabitation, const std::vector<Cohabitant>& cohabitants)
    {
        Store(m_key.Get(), L"ProductCohabitation", cohabitation);
        for (const Cohabitant& c : cohabitants)
        {
            std::wstring path = kCohabitantPrefix + std::to_wstring(++m_count) + L"\\" +
                                (c.forTestedProduct ? kTestedProduct : L"HalvornOtherProduct");
            Common::CScopedKey product;
            // One call creates both levels of the path, the numbered key and the product key below
            // it.
            ASSERT_EQ(RegCreateKeyExW(m_key.Get(), path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                      nullptr, product.Receive(), nullptr),
                      ERROR_SUCCESS);
            Store(product.Get(), L"AppIsReady", c.appIsReady);
        }
    }

private:
    void RemoveCohabitants()
    {
        // The names are gathered before anything is deleted: removing a key during the enumeration
        // would shift the later ones to lower indexes, and some would be skipped. The length is
        // reset on every round because RegEnumKeyExW overwrites it with the length of the name
        // found.
        std::vector<std::wstring> names;
        wchar_t name[256];
        DWORD length = 256;
        for (DWORD i = 0;
             RegEnumKeyExW(m_key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
             ++i, length = 256)
            if (std::wstring(name, length).starts_with(kCohabitantPrefix))
                names.emplace_back(name, length);
        for (const auto& n : names)
        {
            // RegDeleteKeyExW refuses a key that still has subkeys, so the tree is cleared first.
            // The results are ignored, as a key that is already gone is fine.
            RegDeleteTreeW(m_key.Get(), n.c_str());
            RegDeleteKeyExW(m_key.Get(), n.c_str(), KEY_WOW64_64KEY, 0);
        }
    }

    Common::CScopedKey m_key;
    bool m_created = false;
    bool m_savedPresent = false;
    DWORD m_savedType = 0;
    // The former value as raw bytes, kept with its type, so that it goes back unchanged even if it
    // was not a DWORD.
    BYTE m_saved[1024] = {};
    DWORD m_savedSize = 0;
    unsigned m_count = 0;
};

// The smallest value that lets cohabitation count: the table below shows 1 refused and 2 accepted.
const Stored kReady = Dword(2);
const std::vector<Cohabitant> kReadyForTestedProduct{{true, Dword(1)}};
} // namespace

// ---------------------------------------------------------------------------
// Reading the identity. The test program lies beside the stand-in library, so
// these calls reach it there.

struct DescCase
{
    const char* name;
    LibraryAnswers answers;
    Common::ErrorCode code;
    ProductDesc expected; // the start value when the call fails
};

// Differs from the library's answers in all five fields, so a failing call that had already filled
// in some of them would be noticed.
const ProductDesc kStart = Desc(L"Start", L"Value", L"7", L"8", 5);

class ProductIdentityDescReading : public ::testing::TestWithParam<DescCase>
{
};

TEST_P(ProductIdentityDescReading, FillsEveryFieldOrRejectsAndSaysSoEachTime)
{
    const auto& c = GetParam();
    ScopedLibraryAnswers answers(c.answers);
    LogCapture log(Common::kLogError);
    ProductDesc desc = kStart;

    EXPECT_EQ(DataSystem::GetProductDesc(desc), c.code);
    EXPECT_EQ(Describe(desc), Describe(c.expected));
    EXPECT_EQ(DataSystem::GetProductDesc(desc), c.code);

    std::vector<std::wstring> expectedLines;
    if (c.code != Common::kErrorNone)
        expectedLines.assign(2, kNotFoundLine);
    EXPECT_EQ(log.Lines(), expectedLines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProductIdentityDescReading,
    ::testing::Values(DescCase{"Answers", kAcme, 0, Desc(L"Acme", L"Widget", L"3", L"9", 0)},
                      DescCase{"EmptyCompany", {L"", L"Widget", L"3", L"9", nullptr}, 14, kStart},
                      DescCase{"UnknownCompany", {L"COMPANY_NAME_UNKNOWN", L"Widget", L"3", L"9", nullptr}, 14, kStart},
                      DescCase{"NullCompany", {L"(null)", L"Widget", L"3", L"9", nullptr}, 14, kStart},
                      DescCase{"EmptyProduct", {L"Acme", L"", L"3", L"9", nullptr}, 14, kStart},
                      DescCase{"UnknownProduct", {L"Acme", L"PRODUCT_NAME_UNKNOWN", L"3", L"9", nullptr}, 14, kStart},
                      DescCase{"NullProduct", {L"Acme", L"(null)", L"3", L"9", nullptr}, 14, kStart},
                      DescCase{"UnknownTextsCompareExactly",
                               {L"company_name_unknown", L"PRODUCT_NAME_UNKNOWN ", L"3", L"9", nullptr},
                               0,
                               Desc(L"company_name_unknown", L"PRODUCT_NAME_UNKNOWN ", L"3", L"9", 0)},
                      DescCase{"VersionsTakenAsTheyAre",
                               {L"Acme", L"Widget", L"(null)", L"", nullptr},
                               0,
                               Desc(L"Acme", L"Widget", L"PRODUCT_VERSION_MAJOR_UNKNOWN", L"", 0)}),
    TestSupport::kCaseName);

struct InfoCase
{
    const char* name;
    const wchar_t* query;
    Common::ErrorCode code;
    const wchar_t* text;
    const wchar_t* line;         // the one error line; null: none
    bool lineStartsOnly = false; // the system error's text follows
};

class ProductIdentityInfoQuery : public ::testing::TestWithParam<InfoCase>
{
};

TEST_P(ProductIdentityInfoQuery, MapsTheAnswerToTextAndCode)
{
    const auto& c = GetParam();
    ScopedLibraryAnswers answers({L"Acme", L"Widget", L"3", L"9", c.query});
    LogCapture log(Common::kLogError);

    auto [text, code] = Quorvel::GetProductInfo(kStorageProductKey, L"Fallback");

    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Narrow(text), Narrow(c.text));
    std::vector<std::wstring> lines = log.Lines();
    if (!c.line)
    {
        EXPECT_TRUE(lines.empty()) << Narrow(lines.front());
        return;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Narrow(c.lineStartsOnly ? lines[0].substr(0, wcslen(c.line)) : lines[0]), Narrow(c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProductIdentityInfoQuery,
    ::testing::Values(InfoCase{"Text", L"Widget Store", 0, L"Widget Store", nullptr},
                      InfoCase{"OutOfBounds", L"hr:8000000B", 10, L"Fallback",
                               L"Error 10 (argument is out of bounds) in function Quorvel::GetProductInfoT"},
                      InfoCase{"NotImplementedIsQuiet", L"hr:80004001", 20, L"Fallback", nullptr},
                      InfoCase{"InvalidArgument", L"hr:80070057", 11, L"Fallback",
                               L"Error 11 (invalid parameter) in function Quorvel::GetProductInfoT"},
                      InfoCase{"Fail", L"hr:80004005", 2, L"Fallback",
                               L"Error 2 in function Quorvel::GetProductInfoT: System error ", true},
                      InfoCase{"OtherFailure", L"hr:8007000E", 2, L"Fallback",
                               L"Error 2 in function Quorvel::GetProductInfoT: System error ", true},
                      InfoCase{"NotAText", L"i4:5", 11, L"Fallback",
                               L"Error 11 (invalid parameter) in function Quorvel::GetProductInfo"},
                      InfoCase{"TextWithoutText", L"(null)", 11, L"Fallback",
                               L"Error 11 (invalid parameter) in function Quorvel::GetProductInfo"}),
    TestSupport::kCaseName);

// ---------------------------------------------------------------------------
// The cohabitation rule.

struct CohabitationCase
{
    const char* name;
    Stored cohabitation;
    std::vector<Cohabitant> cohabitants;
    bool ready;
};

class ProductIdentityCohabitation : public ::testing::TestWithParam<CohabitationCase>
{
protected:
    CohabitationRegistry m_registry;
};

TEST_P(ProductIdentityCohabitation, FirstReadableReadinessOfTheProductDecides)
{
    const auto& c = GetParam();
    m_registry.Write(c.cohabitation, c.cohabitants);
    LogCapture log(Common::kLogError);

    EXPECT_EQ(IsCohabitingProductReady(Desc(L"Acme", kTestedProduct, L"1", L"0", 0)), c.ready);
    EXPECT_TRUE(log.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProductIdentityCohabitation,
    ::testing::Values(CohabitationCase{"NoCohabitationValue", kAbsent, {{true, Dword(1)}}, false},
                      CohabitationCase{"CohabitationOne", Dword(1), {{true, Dword(1)}}, false},
                      CohabitationCase{"CohabitationAsText", Text(2), {{true, Dword(1)}}, false},
                      CohabitationCase{"CohabitationTwo", Dword(2), {{true, Dword(1)}}, true},
                      CohabitationCase{"CohabitationIsUnsigned", Dword(0xFFFFFFFF), {{true, Dword(1)}}, true},
                      CohabitationCase{"OnlyOneIsReady", Dword(2), {{true, Dword(2)}}, false},
                      CohabitationCase{"FirstReadableDecides", Dword(2), {{true, Dword(0)}, {true, Dword(1)}}, false},
                      CohabitationCase{"UnreadablePassedOver",
                                       Dword(3),
                                       {{false, Dword(1)}, {true, kAbsent}, {true, Text(1)}, {true, Dword(1)}},
                                       true},
                      CohabitationCase{"OnlyAnotherProductReady", Dword(2), {{false, Dword(1)}}, false}),
    TestSupport::kCaseName);

// ---------------------------------------------------------------------------
// The identity a model is opened under.

struct ResolveCase
{
    const char* name;
    bool ready;
    LibraryAnswers answers;
    ProductDesc requested;
    ProductDesc expected;
};

// Shares no field with the library's answers or with the defaults, so a result that mixes two
// sources shows up. The product is the tested one because readiness is looked up by the requested
// product.
const ProductDesc kRequested = Desc(L"Mine", kTestedProduct, L"4", L"2", 5);
const ProductDesc kRequestedWithoutCompany = Desc(L"", kTestedProduct, L"4", L"2", 5);
// The empty company makes the identity unreadable while the storage query would still answer,
// which shows that the query's text alone is not enough to replace the request.
constexpr LibraryAnswers kNoIdentity{L"", L"Widget", L"3", L"9", L"Widget Store"};

class ProductIdentityResolution : public ::testing::TestWithParam<ResolveCase>
{
protected:
    CohabitationRegistry m_registry;
};

TEST_P(ProductIdentityResolution, ChoosesTheIdentityByCohabitationAndLibrary)
{
    const auto& c = GetParam();
    if (c.ready)
        m_registry.Write(kReady, kReadyForTestedProduct);
    else
        m_registry.Write(kAbsent, {});
    ScopedLibraryAnswers answers(c.answers);

    EXPECT_EQ(Describe(ResolveProductDesc(c.requested)), Describe(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProductIdentityResolution,
    ::testing::Values(ResolveCase{"AloneTakesTheStorageProduct", false, kAcme, kRequested,
                                  Desc(L"Tolvane", L"Widget Store", L"3", L"9", 0)},
                      ResolveCase{"AloneWithoutStorageProduct",
                                  false,
                                  {L"Acme", L"Widget", L"3", L"9", L"hr:80004001"},
                                  kRequested,
                                  Desc(L"Tolvane", L"TolvaneV3", L"3", L"9", 0)},
                      ResolveCase{"AloneWithoutIdentityKeepsRequested", false, kNoIdentity, kRequested, kRequested},
                      ResolveCase{"CohabitingKeepsRequested", true, kAcme, kRequested, kRequested},
                      ResolveCase{"CohabitingWithoutCompanyTakesLibrary", true, kAcme, kRequestedWithoutCompany,
                                  Desc(L"Acme", L"Widget", L"3", L"9", 0)},
                      ResolveCase{"CohabitingWithoutCompanyOrIdentityTakesDefaults", true, kNoIdentity,
                                  kRequestedWithoutCompany, ProductDesc()}),
    TestSupport::kCaseName);

// ---------------------------------------------------------------------------
// Finding the library: the probe library, which holds a copy of the search, is
// copied into a folder tree of the test's own and loaded from there.

namespace
{
enum class Where
{
    Beside,
    OneUp,
    TwoUp,
    DriveRoot,
    CurrentFolder,
};

struct Placement
{
    Where where;
    const wchar_t* source; // a library of the build folder
};
// Put copies either source under the name ProductInfo.dll, so the search cannot tell them apart by
// name.
constexpr wchar_t kFull[] = L"ProductInfo.dll";
constexpr wchar_t kNamesOnly[] = L"ProductInfoNamesOnly.dll";

// Asks without raising the reference count; a counted handle would itself keep the library loaded
// and spoil the check.
bool IsLoaded(const fs::path& library)
{
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, library.c_str(), &module);
}

// Reads "name=value" lines, cutting at the first equals sign: "same=1" gives the entry "same" with
// the value "1". Lines without an equals sign are skipped, text after the last line break is
// dropped, and a repeated name keeps its last value.
std::map<std::wstring, std::wstring> ParseLines(const std::wstring& text)
{
    std::map<std::wstring, std::wstring> values;
    size_t start = 0;
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
    {
        std::wstring line = text.substr(start, end - start);
        size_t equals = line.find(L'=');
        if (equals != std::wstring::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// A private tree below the temporary folder: root\a\b holds the probe, unless
// the probe's folder is made long enough that its path fills 260 characters.
class ProbeTree
{
public:
    explicit ProbeTree(bool longModulePath)
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps two test programs running at the same time out of each other's
        // tree. Remains of an earlier process with the same id are removed first, since copy_file
        // fails on an existing target.
        m_root = fs::path(temp) / (L"HalvornIdentity-" + std::to_wstring(GetCurrentProcessId()));
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
        m_probeFolder = m_root / L"a" / L"b";
        // Padded to 245 characters, the folder is followed by a separator and the 26 characters of
        // "product_identity_probe.dll", which makes 272. The += lengthens the last name without
        // adding a level, so OneUp and TwoUp keep their meaning.
        if (longModulePath)
        {
            // The folder alone stays short of the limit; only the file name
            // pushes the module's full path past it.
            m_probeFolder += std::wstring(245 - m_probeFolder.native().size(), L'x');
        }
        fs::create_directories(m_probeFolder);
        fs::create_directories(Folder(Where::CurrentFolder));
        // The search starts from the folder of the module that contains it, so the probe has to be
        // loaded from inside the tree and not from the build folder.
        fs::copy_file(fs::path(TestSupport::ProgramFolder()) / L"product_identity_probe.dll", Probe());
    }
    // A library put in the drive's root lies outside the tree and is removed on its own. The
    // error_code overloads keep a failed removal from throwing out of the destructor.
    ~ProbeTree()
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
        if (!m_driveRootLibrary.empty())
            fs::remove(m_driveRootLibrary, ignored);
    }
    ProbeTree(const ProbeTree&) = delete;
    ProbeTree& operator=(const ProbeTree&) = delete;

    // The first four places lie on the way from the probe's folder up to the drive. CurrentFolder
    // is a sibling branch, so a library there can be found only by a search that looks at the
    // current folder.
    fs::path Folder(Where where) const
    {
        switch (where)
        {
        case Where::Beside: return m_probeFolder;
        case Where::OneUp: return m_probeFolder.parent_path();
        case Where::TwoUp: return m_probeFolder.parent_path().parent_path();
        case Where::DriveRoot: return m_root.root_path();
        case Where::CurrentFolder: return m_root / L"current";
        }
        return {};
    }

    void Put(const Placement& placement)
    {
        fs::path target = Folder(placement.where) / L"ProductInfo.dll";
        // Stops before copying over a library that is already there, above all in the drive's
        // root. Since the path is noted only after the copy, the destructor does not delete such a
        // file either.
        ASSERT_FALSE(fs::exists(target)) << Narrow(target.native());
        fs::copy_file(fs::path(TestSupport::ProgramFolder()) / placement.source, target);
        if (placement.where == Where::DriveRoot)
            m_driveRootLibrary = target;
    }

    // Loads the probe with the tree's own current folder, runs it and unloads
    // it again; returns its lines.
    std::map<std::wstring, std::wstring> Run() const
    {
        // The current folder belongs to the whole process, so it is saved here and restored before
        // returning.
        wchar_t previous[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, previous);
        EXPECT_TRUE(SetCurrentDirectoryW(Folder(Where::CurrentFolder).c_str()));
        // Starts empty, so a probe that cannot be loaded yields an empty map and the comparisons
        // in the test fail instead of reading garbage.
        wchar_t out[4096] = L"";
        Common::CScopedLibrary probe(LoadLibraryW(Probe().c_str()));
        EXPECT_TRUE(probe) << "LoadLibraryW failed with " << GetLastError();
        if (probe)
        {
            auto run = reinterpret_cast<void (*)(wchar_t*, size_t)>(
                reinterpret_cast<void (*)()>(GetProcAddress(probe.Get(), "RunIdentityProbe")));
            run(out, 4096);
            // Unloads the probe before returning, as the test then checks that the library went
            // with it. The lines survive because the probe wrote them into this function's buffer.
            probe.Reset();
        }
        SetCurrentDirectoryW(previous);
        return ParseLines(out);
    }

private:
    fs::path Probe() const { return m_probeFolder / L"product_identity_probe.dll"; }

    fs::path m_root;
    fs::path m_probeFolder;
    fs::path m_driveRootLibrary;
};

// The code comes first and the fields follow in the order used by Describe. In kNoDesc the code is
// 14 and the rest is what the probe started with, since a failed GetProductDesc leaves the
// description as it was.
constexpr wchar_t kAcmeDesc[] = L"0|Acme|Widget|3|9|0";
constexpr wchar_t kAcmeInfo[] = L"0|Widget Store";
constexpr wchar_t kNoDesc[] = L"14|Quorvel|Tolvane|1|6|7";
constexpr wchar_t kNoInfo[] = L"2|fallback";
} // namespace

struct WalkCase
{
    const char* name;
    std::vector<Placement> libraries;
    // Where the loaded library must lie; nullopt means that none may be found, and an empty path
    // is then expected.
    std::optional<Where> found;
    const wchar_t* desc;
    const wchar_t* info;
    bool longModulePath = false;
};

class ProductIdentityLibraryWalk : public ::testing::TestWithParam<WalkCase>
{
};

TEST_P(ProductIdentityLibraryWalk, LoadsTheNearestLibraryAboveTheModuleOnce)
{
    const auto& c = GetParam();
    ScopedLibraryAnswers answers(kAcme);
    ProbeTree tree(c.longModulePath);
    for (const Placement& p : c.libraries)
        tree.Put(p);

    auto seen = tree.Run();

    fs::path library = c.found ? tree.Folder(*c.found) / L"ProductInfo.dll" : fs::path();
    EXPECT_EQ(Lower(seen[L"library"]), Lower(library.native()));
    // Both calls gave one handle, and releasing the cache unloaded it: it was loaded once.
    EXPECT_EQ(Narrow(seen[L"same"]), "1");
    EXPECT_EQ(Narrow(seen[L"released"]), "1");
    EXPECT_EQ(Narrow(seen[L"desc"]), Narrow(c.desc));
    EXPECT_EQ(Narrow(seen[L"info"]), Narrow(c.info));
    // Unloading the probe destroyed its process-wide cache, which released the library.
    if (c.found)
    {
        EXPECT_FALSE(IsLoaded(library));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProductIdentityLibraryWalk,
    ::testing::Values(
        WalkCase{"Beside", {{Where::Beside, kFull}}, Where::Beside, kAcmeDesc, kAcmeInfo},
        WalkCase{"OneUp", {{Where::OneUp, kFull}}, Where::OneUp, kAcmeDesc, kAcmeInfo},
        WalkCase{"TwoUp", {{Where::TwoUp, kFull}}, Where::TwoUp, kAcmeDesc, kAcmeInfo},
        WalkCase{"NearestWins", {{Where::TwoUp, kFull}, {Where::OneUp, kFull}}, Where::OneUp, kAcmeDesc, kAcmeInfo},
        WalkCase{"DriveRoot", {{Where::DriveRoot, kFull}}, Where::DriveRoot, kAcmeDesc, kAcmeInfo},
        WalkCase{"None", {}, std::nullopt, kNoDesc, kNoInfo},
        WalkCase{"CurrentFolderIgnored", {{Where::CurrentFolder, kFull}}, std::nullopt, kNoDesc, kNoInfo},
        WalkCase{"ModulePathFillsItsBuffer", {{Where::Beside, kFull}}, std::nullopt, kNoDesc, kNoInfo, true},
        WalkCase{"MissingExportsFallBack",
                 {{Where::Beside, kNamesOnly}},
                 Where::Beside,
                 L"0|Acme|Widget|PRODUCT_VERSION_MAJOR_UNKNOWN|PRODUCT_VERSION_MINOR_UNKNOWN|0",
                 kNoInfo}),
    TestSupport::kCaseName);
