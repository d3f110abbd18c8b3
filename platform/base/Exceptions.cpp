#include "platform/base/Exceptions.h"

std::string FormatMessage(const char* templ, const std::string& arg) {
    std::string out;
    for (const char* p = templ; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += arg;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

EReadError::EReadError() : EStreamError("ストリームからの読み込みエラー") {}
std::string WithCause(const std::string& message, const std::string& cause) {
    return cause.empty() ? message : message + "（" + cause + "）";
}

EWriteError::EWriteError(const std::string& cause)
    : EStreamError(WithCause("ストリームへの書き込みエラー", cause)) {}
EFCreateError::EFCreateError(const std::string& path, const std::string& cause)
    : EStreamError(WithCause(FormatMessage("ファイル %s を作成できません", path), cause)) {}
EFOpenError::EFOpenError(const std::string& path)
    : EStreamError(FormatMessage("ファイル %s を開けません", path)) {}
EResNotFound::EResNotFound(const std::string& name)
    : Exception(FormatMessage("%s リソースが見つかりません", name)) {}

ERegistryException ERegistryException::InvalidType(const std::string& valueName) {
    return ERegistryException(FormatMessage("'%s' のデータ型が不正です", valueName));
}
ERegistryException ERegistryException::ReadFailed(const std::string& valueName) {
    return ERegistryException(FormatMessage("'%s' の取得に失敗しました", valueName));
}
