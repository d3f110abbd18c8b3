#include "platform/windowless/FormLayout.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace {

constexpr int CoordinateLimit = 32767;

struct Checker {
    const std::string& source;
    const FormProperty& property;

    [[noreturn]] void Fail(const std::string& detail) const {
        throw EFormDescriptionError(source, property.line, property.name + ": " + detail);
    }

    int Integer(int min, int max) const {
        if (property.value.kind != FormValue::Kind::Integer) Fail("整数を書いてください");
        const int v = property.value.integer;
        if (v < min || v > max) {
            Fail("値 " + std::to_string(v) + " は " + std::to_string(min) + " から " +
                 std::to_string(max) + " の範囲にありません");
        }
        return v;
    }
    int Coordinate() const { return Integer(-CoordinateLimit - 1, CoordinateLimit); }
    int Extent() const { return Integer(0, CoordinateLimit); }

    std::string String() const {
        if (property.value.kind != FormValue::Kind::String) Fail("\"文字列\" を書いてください");
        return property.value.text;
    }

    const std::string& Name() const {
        if (property.value.kind != FormValue::Kind::Name) Fail("名前を書いてください");
        return property.value.text;
    }

    bool Boolean() const {
        const std::string& name = Name();
        if (name == "True") return true;
        if (name == "False") return false;
        Fail("True か False を書いてください");
    }

    TColor Color() const {
        if (property.value.kind == FormValue::Kind::Integer) {
            return static_cast<TColor>(Integer(0, 0xFFFFFF));
        }
        static const std::pair<std::string_view, TColor> Names[] = {
            {"clBtnFace", clBtnFace}, {"clWindowText", clWindowText},
            {"clBlack", clBlack},     {"clWhite", clWhite}};
        const std::string& name = Name();
        for (const auto& [known, color] : Names) {
            if (name == known) return color;
        }
        Fail("色 " + name + " はありません");
    }

    int Charset() const {
        if (property.value.kind == FormValue::Kind::Integer) return Integer(0, 255);
        static const std::pair<std::string_view, int> Names[] = {
            {"ANSI_CHARSET", 0}, {"DEFAULT_CHARSET", 1}, {"SHIFTJIS_CHARSET", 128}};
        const std::string& name = Name();
        for (const auto& [known, charset] : Names) {
            if (name == known) return charset;
        }
        Fail("文字セット " + name + " はありません");
    }

    HandlerBinding Handler() const { return HandlerBinding{Name(), property.line}; }
};

template <class Target>
struct PropertyRule {
    std::string_view name;
    void (*apply)(Target&, const Checker&);
};

const PropertyRule<FormLayout> FormRules[] = {
    {"Caption", [](FormLayout& f, const Checker& c) { f.caption = c.String(); }},
    {"Left", [](FormLayout& f, const Checker& c) { f.left = c.Coordinate(); }},
    {"Top", [](FormLayout& f, const Checker& c) { f.top = c.Coordinate(); }},
    {"Width", [](FormLayout& f, const Checker& c) { f.width = c.Extent(); }},
    {"Height", [](FormLayout& f, const Checker& c) { f.height = c.Extent(); }},
    {"Color", [](FormLayout& f, const Checker& c) { f.color = c.Color(); }},
    {"Font.Name", [](FormLayout& f, const Checker& c) { f.font.name = c.String(); }},
    {"Font.Height", [](FormLayout& f, const Checker& c) { f.font.height = c.Integer(-1000, 1000); }},
    {"Font.Charset", [](FormLayout& f, const Checker& c) { f.font.charset = c.Charset(); }},
    {"Font.Color", [](FormLayout& f, const Checker& c) { f.font.color = c.Color(); }},
    {"Scaled",
     [](FormLayout&, const Checker& c) {
         if (c.Boolean()) c.Fail("True には対応していません（配置はそのまま使われます）");
     }},
    {"OldCreateOrder", [](FormLayout&, const Checker& c) { c.Boolean(); }},
    {"PixelsPerInch", [](FormLayout&, const Checker& c) { c.Integer(1, 10000); }},
    {"TextHeight", [](FormLayout&, const Checker& c) { c.Integer(0, 10000); }},
    {"OnCreate", [](FormLayout& f, const Checker& c) { f.onCreate = c.Handler(); }},
    {"OnShow", [](FormLayout& f, const Checker& c) { f.onShow = c.Handler(); }},
};

const PropertyRule<ControlLayout> PlacementRules[] = {
    {"Left", [](ControlLayout& k, const Checker& c) { k.left = c.Coordinate(); }},
    {"Top", [](ControlLayout& k, const Checker& c) { k.top = c.Coordinate(); }},
    {"Width", [](ControlLayout& k, const Checker& c) { k.width = c.Extent(); }},
    {"Height", [](ControlLayout& k, const Checker& c) { k.height = c.Extent(); }},
};

const PropertyRule<ControlLayout> ButtonRules[] = {
    {"Caption", [](ControlLayout& k, const Checker& c) { k.caption = c.String(); }},
    {"TabOrder", [](ControlLayout& k, const Checker& c) { k.tabOrder = c.Integer(0, 1000); }},
    {"OnClick", [](ControlLayout& k, const Checker& c) { k.onClick = c.Handler(); }},
};

template <class Target, std::size_t... N>
void ApplyProperties(Target& target, const FormSection& section, const std::string& source,
                     const PropertyRule<Target> (&... rules)[N]) {
    std::set<std::string> seen;
    for (const FormProperty& property : section.properties) {
        const Checker checker{source, property};
        if (!seen.insert(property.name).second) checker.Fail("2 回目の指定です");
        bool known = false;
        auto tryRules = [&](const auto& table) {
            for (const auto& rule : table) {
                if (!known && rule.name == property.name) {
                    rule.apply(target, checker);
                    known = true;
                }
            }
        };
        (tryRules(rules), ...);
        if (!known) {
            throw EFormDescriptionError(source, property.line,
                                        section.className + " に " + property.name +
                                            " というプロパティはありません");
        }
    }
}

}  // namespace

FormLayout ReadFormLayout(const FormDescription& description, const std::string& source) {
    if (description.sections.empty()) {
        throw EFormDescriptionError(source, 1, "フォームの見出し [クラス名 名前] がありません");
    }
    const FormSection& formSection = description.sections.front();
    FormLayout form;
    form.className = formSection.className;
    form.name = formSection.name;
    form.line = formSection.line;
    ApplyProperties(form, formSection, source, FormRules);

    std::set<std::string> names{form.name};
    std::set<int> tabOrders;
    for (std::size_t i = 1; i < description.sections.size(); ++i) {
        const FormSection& section = description.sections[i];
        ControlLayout control;
        control.className = section.className;
        control.name = section.name;
        control.line = section.line;
        if (section.className == "TImage") {
            control.controlClass = ControlClass::Image;
            ApplyProperties(control, section, source, PlacementRules);
        } else if (section.className == "TButton") {
            control.controlClass = ControlClass::Button;
            ApplyProperties(control, section, source, PlacementRules, ButtonRules);
        } else {
            throw EFormDescriptionError(source, section.line,
                                        "コントロールのクラス " + section.className + " はありません");
        }
        if (!names.insert(control.name).second) {
            throw EFormDescriptionError(source, section.line, "名前 " + control.name + " は 2 回目です");
        }
        if (control.tabOrder && !tabOrders.insert(*control.tabOrder).second) {
            const auto property =
                std::find_if(section.properties.begin(), section.properties.end(),
                             [](const FormProperty& p) { return p.name == "TabOrder"; });
            throw EFormDescriptionError(source, property->line,
                                        "TabOrder " + std::to_string(*control.tabOrder) + " は 2 回目です");
        }
        form.controls.push_back(std::move(control));
    }
    return form;
}

FormLayout ParseFormLayout(const std::string& text, const std::string& source) {
    return ReadFormLayout(ParseFormDescription(text, source), source);
}
