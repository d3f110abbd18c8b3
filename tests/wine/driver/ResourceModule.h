#pragma once
// A program file loaded only to read its resources: none of its code runs.

#include <windows.h>

#include <string>

namespace rigdriver {

class ResourceModule {
public:
    // Raises DriverError when the file cannot be loaded.
    explicit ResourceModule(const std::wstring& file);
    ~ResourceModule();
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;

    HMODULE Get() const { return module_; }

private:
    HMODULE module_;
};

}  // namespace rigdriver
