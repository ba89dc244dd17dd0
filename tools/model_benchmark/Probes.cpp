#include "tools/model_benchmark/Probes.h"

#include <windows.h>

#include <cstring>
#include <winternl.h>

namespace ModelBench
{
int KeyHandles()
{
    int keys = 0;
    int free = 0;
    for (ULONG_PTR value = 4; free < 4096; value += 4)
    {
        alignas(8) BYTE buffer[1024];
        ULONG length = 0;
        if (!NT_SUCCESS(
                NtQueryObject(reinterpret_cast<HANDLE>(value), ObjectTypeInformation, buffer, sizeof(buffer), &length)))
        {
            ++free;
            continue;
        }
        free = 0;
        const auto* type = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer);
        if (type->TypeName.Length == 3 * sizeof(wchar_t) && wcsncmp(type->TypeName.Buffer, L"Key", 3) == 0)
            ++keys;
    }
    return keys;
}
} // namespace ModelBench
