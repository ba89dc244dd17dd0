#pragma once

#include "common/Guid.h"
#include "module_host/AModule.h"
#include "module_host/ModuleEventHandler.h"

// The library's one daemon module. It exists once per process, built on first
// use and destroyed when the library is unloaded.
class CHalvornProfileModule : public Daemon::AModule, public Daemon::IModuleEventHandler
{
public:
    static constexpr Common::GUID kClassId = {
        0xCA6B39D0, 0xA891, 0x11E5, {0x83, 0x68, 0xF0, 0x79, 0x59, 0x60, 0x7B, 0xB1}};

    static CHalvornProfileModule* GetInstance();

    void* DeletingDestructor(unsigned int flags) override;
    Common::ErrorCode HandleEvent(const Daemon::ModuleEvent* event) override;

    void* GetExtension1() override;

private:
    CHalvornProfileModule();
    ~CHalvornProfileModule() override = default;
};
