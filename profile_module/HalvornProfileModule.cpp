#include "profile_module/HalvornProfileModule.h"

CHalvornProfileModule* CHalvornProfileModule::GetInstance()
{
    static CHalvornProfileModule instance;
    return &instance;
}

CHalvornProfileModule::CHalvornProfileModule() : AModule(L"HalvornProfile", L"Halvorn Profile") {}

void* CHalvornProfileModule::DeletingDestructor(unsigned int flags)
{
    return AModule::DeletingDestructor(flags);
}

Common::ErrorCode CHalvornProfileModule::HandleEvent(const Daemon::ModuleEvent* event)
{
    return AModule::HandleEvent(event);
}

void* CHalvornProfileModule::GetExtension1()
{
    return static_cast<Daemon::IModuleEventHandler*>(this);
}
