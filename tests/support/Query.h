#pragma once

namespace TestSupport
{
// The object's `Interface`, asked for by its identifier; null for a null object
// or one that does not answer it.
template <class Interface, class Object> Interface* As(Object* object)
{
    return object ? static_cast<Interface*>(object->QueryInterface(Interface::kIid)) : nullptr;
}
} // namespace TestSupport
