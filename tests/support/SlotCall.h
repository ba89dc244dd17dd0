#pragma once

namespace TestSupport
{
// Calls slot `slot` of an object's table the way a caller built by another
// compiler does: through the slot number its contract gives, with the object
// passed first.
template <class Result, class... Args> Result CallSlot(void* object, int slot, Args... args)
{
    using Function = Result (*)(void*, Args...);
    Function* table = *static_cast<Function**>(object);
    return table[slot](object, args...);
}
} // namespace TestSupport
