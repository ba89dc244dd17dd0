// The C++ runtime's process-wide pieces of the library, built so that an
// unload leaves nothing behind in the daemon. The toolchain would take them
// from its threads library, which keeps a hidden record (an event, a thread
// handle and a TLS slot of each loaded copy) for every thread that waits on a
// static's construction or touches thread-local data, and frees none of it
// when the library goes; its C++ runtime also keeps an emergency exception
// pool that nothing frees. A daemon that loads and frees the library for as
// long as it runs would run out of TLS slots. Here the same services stand on
// the system's slim locks, which need nothing freed, and the rest is freed
// when the library is unloaded.
#include "common/Log.h"
#include "common/ScopedHandles.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>

namespace __gnu_cxx
{
// The C++ runtime's own release of its emergency exception pool.
void __freeres() noexcept;
} // namespace __gnu_cxx

namespace
{
// Constructions of function-local statics. The compiler reads byte 0 of a
// guard as "constructed"; byte 1 marks a construction under way and bytes 4
// to 7 hold the constructing thread. One lock and one condition serve every
// guard: constructions are rare and short.
SRWLOCK g_guardLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_guardChanged = CONDITION_VARIABLE_INIT;

constexpr size_t kConstructed = 0;
constexpr size_t kUnderWay = 1;
constexpr size_t kBuilder = 4;

unsigned char* BytesOf(__cxxabiv1::__guard* guard)
{
    return reinterpret_cast<unsigned char*>(guard);
}

DWORD BuilderOf(const unsigned char* bytes)
{
    DWORD builder;
    memcpy(&builder, bytes + kBuilder, sizeof builder);
    return builder;
}

void SetBuilder(unsigned char* bytes, DWORD builder)
{
    memcpy(bytes + kBuilder, &builder, sizeof builder);
}

// Ends a construction, done or abandoned, and wakes whoever waits for one.
void EndConstruction(__cxxabiv1::__guard* guard, bool constructed)
{
    unsigned char* bytes = BytesOf(guard);
    {
        Common::CScopedExclusiveLock lock(g_guardLock);
        bytes[kUnderWay] = 0;
        SetBuilder(bytes, 0);
        if (constructed)
            __atomic_store_n(&bytes[kConstructed], 1, __ATOMIC_RELEASE);
    }
    WakeAllConditionVariable(&g_guardChanged);
}

// Thread-local data. Each variable gets a number on its first use; each thread
// holds, in one TLS slot of this copy of the library, its block of values by
// number. The blocks are chained so that the unload frees those of threads
// that still run.
struct ThreadLocalObject
{
    size_t size;
    size_t align;
    uintptr_t number; // 0 until the variable's first use
    const void* initialValue;
};

struct ThreadBlock
{
    ThreadBlock* previous;
    ThreadBlock* next;
    size_t count;
    void** values; // each value is preceded by the address of its allocation
};

SRWLOCK g_threadLocalLock = SRWLOCK_INIT;
DWORD g_threadSlot = TLS_OUT_OF_INDEXES;
uintptr_t g_variableCount = 0;
ThreadBlock* g_threadBlocks = nullptr;

// Out of memory or TLS slots leaves no way to go on, as in the runtime it replaces.
[[noreturn]] void Fail()
{
    abort();
}

void* NewValue(const ThreadLocalObject* object)
{
    const size_t align = object->align > sizeof(void*) ? object->align : sizeof(void*);
    auto* allocation = static_cast<unsigned char*>(malloc(object->size + sizeof(void*) + align - 1));
    if (!allocation)
        Fail();
    const uintptr_t first = reinterpret_cast<uintptr_t>(allocation) + sizeof(void*);
    auto* value = reinterpret_cast<void**>((first + align - 1) & ~static_cast<uintptr_t>(align - 1));
    value[-1] = allocation;
    if (object->initialValue)
        memcpy(value, object->initialValue, object->size);
    else
        memset(value, 0, object->size);
    return value;
}

// Caller holds the lock.
void FreeBlock(ThreadBlock* block)
{
    (block->previous ? block->previous->next : g_threadBlocks) = block->next;
    if (block->next)
        block->next->previous = block->previous;
    for (size_t i = 0; i < block->count; ++i)
        if (block->values[i])
            free(static_cast<void**>(block->values[i])[-1]);
    free(block->values);
    free(block);
}

uintptr_t NumberOf(ThreadLocalObject* object)
{
    uintptr_t number = __atomic_load_n(&object->number, __ATOMIC_ACQUIRE);
    if (number != 0)
        return number;
    Common::CScopedExclusiveLock lock(g_threadLocalLock);
    if (g_threadSlot == TLS_OUT_OF_INDEXES && (g_threadSlot = TlsAlloc()) == TLS_OUT_OF_INDEXES)
        Fail();
    number = object->number;
    if (number == 0)
    {
        number = ++g_variableCount;
        __atomic_store_n(&object->number, number, __ATOMIC_RELEASE);
    }
    return number;
}

// The calling thread's block, with room for variable `number`.
ThreadBlock* BlockFor(uintptr_t number)
{
    auto* block = static_cast<ThreadBlock*>(TlsGetValue(g_threadSlot));
    if (block && number <= block->count)
        return block;
    const size_t count = number + 16;
    auto* values = static_cast<void**>(calloc(count, sizeof(void*)));
    if (!values)
        Fail();
    {
        Common::CScopedExclusiveLock lock(g_threadLocalLock);
        if (block)
        {
            memcpy(values, block->values, block->count * sizeof(void*));
            free(block->values);
        }
        else
        {
            block = static_cast<ThreadBlock*>(calloc(1, sizeof(ThreadBlock)));
            if (!block)
                Fail();
            block->next = g_threadBlocks;
            if (g_threadBlocks)
                g_threadBlocks->previous = block;
            g_threadBlocks = block;
        }
        block->values = values;
        block->count = count;
    }
    TlsSetValue(g_threadSlot, block);
    return block;
}

void FreeThreadBlockOfCaller()
{
    Common::CScopedExclusiveLock lock(g_threadLocalLock);
    if (g_threadSlot != TLS_OUT_OF_INDEXES)
        if (auto* block = static_cast<ThreadBlock*>(TlsGetValue(g_threadSlot)))
        {
            TlsSetValue(g_threadSlot, nullptr);
            FreeBlock(block);
        }
}

// Built before every other static of the library, so destroyed after all of
// them: nothing of the library runs C++ code after it.
struct RuntimeRelease
{
    RuntimeRelease() = default;
    ~RuntimeRelease()
    {
        {
            Common::CScopedExclusiveLock lock(g_threadLocalLock);
            while (g_threadBlocks)
                FreeBlock(g_threadBlocks);
            if (g_threadSlot != TLS_OUT_OF_INDEXES)
                TlsFree(g_threadSlot);
            g_threadSlot = TLS_OUT_OF_INDEXES;
        }
        Common::ReleaseLoggerAtUnload();
        __gnu_cxx::__freeres();
    }
};
__attribute__((init_priority(101))) RuntimeRelease g_runtimeRelease;
} // namespace

namespace __cxxabiv1
{
extern "C" int __cxa_guard_acquire(__guard* guard)
{
    unsigned char* bytes = BytesOf(guard);
    if (__atomic_load_n(&bytes[kConstructed], __ATOMIC_ACQUIRE))
        return 0;
    const DWORD self = GetCurrentThreadId();
    Common::CScopedExclusiveLock lock(g_guardLock);
    for (;;)
    {
        if (bytes[kConstructed])
            return 0;
        if (!bytes[kUnderWay])
        {
            bytes[kUnderWay] = 1;
            SetBuilder(bytes, self);
            return 1;
        }
        // A construction that needs itself would wait for ever.
        if (BuilderOf(bytes) == self)
            std::terminate();
        SleepConditionVariableSRW(&g_guardChanged, &g_guardLock, INFINITE, 0);
    }
}

extern "C" void __cxa_guard_release(__guard* guard) noexcept
{
    EndConstruction(guard, true);
}

extern "C" void __cxa_guard_abort(__guard* guard) noexcept
{
    EndConstruction(guard, false);
}
} // namespace __cxxabiv1

// The C++ runtime's one-time initialisations (its locales among them), on the
// same lock and condition as the statics: the threads library's own would
// bring its per-thread record, and a TLS slot that no unload frees. The flag
// is 0 before, 1 while the first caller runs the function, 2 after.
extern "C" int pthread_once(long* once, void (*function)(void))
{
    if (__atomic_load_n(once, __ATOMIC_ACQUIRE) == 2)
        return 0;
    {
        Common::CScopedExclusiveLock lock(g_guardLock);
        while (*once == 1)
            SleepConditionVariableSRW(&g_guardChanged, &g_guardLock, INFINITE, 0);
        if (*once == 2)
            return 0;
        *once = 1;
    }
    function();
    {
        Common::CScopedExclusiveLock lock(g_guardLock);
        __atomic_store_n(once, 2, __ATOMIC_RELEASE);
    }
    WakeAllConditionVariable(&g_guardChanged);
    return 0;
}

// The compiler's road to every thread-local variable of the library.
extern "C" void* __emutls_get_address(void* control)
{
    auto* object = static_cast<ThreadLocalObject*>(control);
    const uintptr_t number = NumberOf(object);
    ThreadBlock* block = BlockFor(number);
    void*& value = block->values[number - 1];
    if (!value)
        value = NewValue(object);
    return value;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*)
{
    if (reason == DLL_THREAD_DETACH)
        FreeThreadBlockOfCaller();
    return TRUE;
}
