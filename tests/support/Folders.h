#pragma once

#include <string>
#include <vector>

namespace TestSupport
{
// A private folder below the system's temporary folder, removed with all its
// content when the object goes.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return m_path; }
    // The folder's path, a backslash and `relative`.
    std::wstring Sub(const std::wstring& relative) const { return m_path + L"\\" + relative; }
    // Creates a folder below this one, with the folders above it.
    void CreateFolder(const std::wstring& relative) const;
    // Writes `bytes` as they are into a file below this one, creating its folders.
    void WriteFile(const std::wstring& relative, const std::string& bytes) const;
    // Makes the folder `link` (below this one) a link to the folder `target`
    // (below this one too, "" for this one): a junction where the system makes
    // them; under Wine, which makes none, a link of the Unix side, which Wine
    // lists as a reparse point. False when neither can be made.
    bool LinkFolder(const std::wstring& link, const std::wstring& target);

private:
    std::wstring m_path;
    std::vector<std::wstring> m_links;
};

// The folder of the running test program, where the helper programs are built.
std::wstring ProgramFolder();
} // namespace TestSupport
