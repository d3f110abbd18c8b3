#include "app/update/PayloadResource.h"

#include <vector>

#include "payload/PayloadError.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"
#include "platform/win32/ModuleResource.h"
#include "platform/win32/WideText.h"

std::unique_ptr<TStream> OpenPayloadResource(HMODULE module, const std::wstring& name) {
    const std::vector<WORD> languages = ModuleResourceLanguages(module, name, RT_RCDATA);
    if (languages.empty()) throw EResNotFound(WideToUtf8(name));
    if (languages.size() > 1) throw EPayloadError(payload::DamageKind::SeveralLanguages, 0);
    const ResourceBytes bytes = FindModuleResource(module, name, RT_RCDATA, languages.front());
    return std::make_unique<TReadOnlyMemoryStream>(bytes.data, bytes.size);
}
