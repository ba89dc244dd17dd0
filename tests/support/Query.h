#pragma once

#include "common/ErrorCode.h"

#include <gtest/gtest.h>
#include <string>

namespace TestSupport
{
// The object's `Interface`, asked for by its identifier; null for a null object
// or one that does not answer it.
template <class Interface, class Object> Interface* As(Object* object)
{
    return object ? static_cast<Interface*>(object->QueryInterface(Interface::kIid)) : nullptr;
}

// The item type a store's path lookup gives out.
template <class Class, class Item> Item* ItemTypeOf(Common::ErrorCode (Class::*)(const wchar_t*, Item**));

// The item at `path` below `store`, which must have one; a failure names the path.
template <class Store> auto* ItemAt(Store* store, const wchar_t* path)
{
    decltype(ItemTypeOf(&Store::GetItemByPath)) item = nullptr;
    EXPECT_EQ(store->GetItemByPath(path, &item), 0) << "path " << testing::PrintToString(std::wstring(path));
    return item;
}
} // namespace TestSupport
