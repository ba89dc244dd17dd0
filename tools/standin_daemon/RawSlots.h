#pragma once

#include "common/Guid.h"
#include "module_host/AModule.h"
#include "module_host/ModuleEventHandler.h"
#include "module_host/ProcessEventSource.h"
#include "tests/support/SlotCall.h"

#include <cstdint>

// The daemon reaches the library's objects the way a caller built by another
// compiler does: through the slot numbers of each contract, with the object
// passed first.
namespace StandIn
{
using TestSupport::CallSlot;

// Slot 0 of every contract with a destructor.
inline void* DeletingDestructor(void* object, unsigned int flags)
{
    return CallSlot<void*>(object, 0, flags);
}

namespace WrapperCall
{
inline uint32_t GetInterfaceVersion(void* wrapper)
{
    return CallSlot<uint32_t>(wrapper, 1);
}
inline void* GetModule(void* wrapper)
{
    return CallSlot<void*>(wrapper, 2);
}
} // namespace WrapperCall

namespace ModuleCall
{
inline void* QueryInterface(void* module, const Common::GUID& iid)
{
    return CallSlot<void*>(module, 1, &iid);
}
inline void SetManager(void* module, void* manager)
{
    CallSlot<void>(module, 2, manager);
}
inline const wchar_t* GetName(void* module)
{
    return CallSlot<const wchar_t*>(module, 3);
}
inline const wchar_t* GetFriendlyName(void* module)
{
    return CallSlot<const wchar_t*>(module, 4);
}
inline uint32_t GetState(void* module)
{
    return CallSlot<uint32_t>(module, 5);
}
inline int Init(void* module, void* requester)
{
    return CallSlot<int>(module, 6, requester);
}
inline void Uninit(void* module, void* requester)
{
    CallSlot<void>(module, 7, requester);
}
inline int Start(void* module, void* requester)
{
    return CallSlot<int>(module, 8, requester);
}
inline void Stop(void* module, void* requester)
{
    CallSlot<void>(module, 9, requester);
}
inline intptr_t Notify(void* module, intptr_t first, intptr_t second)
{
    return CallSlot<intptr_t>(module, 10, first, second);
}
} // namespace ModuleCall

// The daemon was built with the module classes' declarations under the
// Microsoft ABI, and reaches the extension provider, which no query answers,
// where that layout puts it: after the module interface's vtable pointer and
// its 16-byte interface map.
inline constexpr size_t kExtensionProviderOffset = 8 + 16;

inline void* ExtensionProviderOf(void* module)
{
    return static_cast<char*>(module) + kExtensionProviderOffset;
}

inline void* GetExtension(void* provider, uint32_t id)
{
    return CallSlot<void*>(provider, 1, id);
}

inline int HandleEvent(void* handler, uint32_t code)
{
    const Daemon::ModuleEvent event{code};
    return CallSlot<int>(handler, 1, &event);
}

namespace SourceCall
{
inline int RegisterListener(void* source, void* listener)
{
    return CallSlot<int>(source, 3, listener);
}
inline void UnregisterListener(void* source, void* listener)
{
    CallSlot<int>(source, 4, listener);
}
inline uint8_t IsProcessEligible(void* source, uint32_t processId)
{
    return CallSlot<uint8_t>(source, 5, processId);
}
} // namespace SourceCall
} // namespace StandIn
