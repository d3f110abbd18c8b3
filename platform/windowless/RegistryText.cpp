#include "platform/windowless/RegistryText.h"

#include <vector>

#include "platform/base/Exceptions.h"

std::u16string ReadRegistryText(TRegistryValueSource& value, const std::u16string& defaultValue,
                                const std::string& ident) {
    const std::optional<TRegistryValueSource::Info> info = value.Query();
    if (!info) return defaultValue;
    if (info->size == 0) return u"";

    std::vector<std::uint8_t> data(info->size);
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    if (!value.Read(data.data(), info->size, type, size) || size > info->size) {
        throw ERegistryException::ReadFailed(ident);
    }
    if (type != RegistryValueType::String && type != RegistryValueType::ExpandString) {
        throw ERegistryException::InvalidType(ident);
    }

    std::u16string text;
    text.reserve(size / 2);
    for (std::uint32_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0) break;
        text += unit;
    }
    return text;
}
