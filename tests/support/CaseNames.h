#pragma once

#include <concepts>
#include <ostream>
#include <string>

namespace TestSupport
{
// A case of a table of tests: it goes by its `name` or, where the table calls
// it so, its `label`.
template <class Case>
concept HasName = requires(const Case& c)
{
    std::string(c.name);
};
template <class Case>
concept HasLabel = requires(const Case& c)
{
    std::string(c.label);
};
template <class Case>
concept NamedCase = HasName<Case> || HasLabel<Case>;

template <NamedCase Case> std::string CaseName(const Case& c)
{
    if constexpr (HasName<Case>)
        return c.name;
    else
        return c.label;
}

// Names each test of INSTANTIATE_TEST_SUITE_P after its case.
inline constexpr auto kCaseName = [](const auto& info) { return CaseName(info.param); };

// A failing test shows its case by name. A test file brings it in beside its
// case structs, with `using TestSupport::PrintTo;`, where GoogleTest looks for it.
template <NamedCase Case> void PrintTo(const Case& c, std::ostream* out)
{
    *out << CaseName(c);
}
} // namespace TestSupport
