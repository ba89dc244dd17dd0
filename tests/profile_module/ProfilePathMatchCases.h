#pragma once

// The match rule's table of cases: a searched path, a stored path and whether
// the stored profile belongs to the searched executable.

namespace ProfileTests
{
struct MatchCase
{
    const char* name;
    const wchar_t* searched;
    const wchar_t* stored;
    bool matches;
};

inline const wchar_t kTool[] = L"C:\\Games\\Tool\\tool.exe";

inline const MatchCase kMatchCases[] = {
    // The exact rule: one full path.
    MatchCase{"SamePath", kTool, kTool, true},
    MatchCase{"OtherAsciiCase", kTool, L"c:\\GAMES\\tool\\TOOL.EXE", true},
    MatchCase{"SlashesAndDotsOfTheSamePath", kTool, L"C:/Games/Bin/../Tool/tool.exe", true},
    MatchCase{"OtherLetterIsOtherPath", L"C:\\Jeux\\\u00E9t\u00E9\\tool.exe", L"C:\\Jeux\\\u00C9t\u00E9\\TOOL.exe",
              false},
    // The loose rule: the same stem in a folder that holds the stored folder's text.
    MatchCase{"RelativeStoredPath", kTool, L"Tool\\tool.exe", true},
    MatchCase{"RelativeStoredFolderInOtherCase", kTool, L"GAMES\\TOOL\\tool.exe", true},
    MatchCase{"RelativeStoredPathOfOtherStemCase", kTool, L"Tool\\TOOL.exe", false},
    MatchCase{"RelativeStoredPathOfOtherFolder", kTool, L"Other\\tool.exe", false},
    MatchCase{"StoredInAFolderAbove", L"C:\\Games\\Tool\\bin\\tool.exe", L"C:\\Games\\tool.exe", true},
    MatchCase{"StoredInAFolderBelow", kTool, L"C:\\Games\\Tool\\bin\\tool.exe", false},
    MatchCase{"FolderTextWithoutSeparatorCheck", L"C:\\Games\\tool.exe", L"C:\\Game\\tool.exe", true},
    MatchCase{"OtherExtensionOfTheSameStem", kTool, L"C:\\Games\\Tool\\tool.com", true},
    MatchCase{"StoredFolderOfOtherLetters", L"C:\\Jeux\\\u00E9t\u00E9\\tool.exe", L"\u00C9t\u00E9\\tool.exe", false},
    MatchCase{"OtherStem", kTool, L"C:\\Games\\Tool\\tool2.exe", false},
    MatchCase{"OtherDrive", kTool, L"D:\\Games\\Tool\\tool.exe", false},
    MatchCase{"SeparatorRunsInTheSearchedPath", L"C:\\Games\\\\Tool\\\\\\tool.exe", L"Games\\Tool\\tool.exe", true},
    MatchCase{"SeparatorRunsInTheStoredPath", kTool, L"Games//Tool\\\\tool.exe", true},
    MatchCase{"UncPathWithSlashes", L"\\\\Server\\Share\\Tool\\tool.exe", L"//server/share/tool/tool.exe", true},
    // Bare and empty names.
    MatchCase{"BareStoredNameInAnyFolder", L"D:\\Anywhere\\Else\\tool.exe", L"tool.exe", true},
    MatchCase{"BareStoredNameOfOtherCase", L"D:\\Anywhere\\tool.exe", L"Tool.exe", false},
    MatchCase{"BareSearchedName", L"tool.exe", L"C:\\Games\\tool.exe", false},
    MatchCase{"EmptyStoredPath", kTool, L"", false},
    MatchCase{"EmptySearchedPath", L"", kTool, false},
    MatchCase{"BothEmpty", L"", L"", false},
    MatchCase{"NullStoredPath", kTool, nullptr, false},
    MatchCase{"NullSearchedPath", nullptr, kTool, false},
};
} // namespace ProfileTests
