#pragma once
// What a form class publishes to its form description: the fields that
// receive the described controls and the event handlers that events are
// bound to, each by name. A form class declares one table:
//
//   const PublishedClass TForm1::Published{
//       "TForm1",
//       {PublishField<&TForm1::Image1>("Image1"), ...},
//       {PublishHandler<&TForm1::FormShow>("FormShow"), ...}};

#include <type_traits>
#include <vector>

#include "platform/win32/Component.h"

class TForm;

struct PublishedField {
    const char* name;
    // Stores the control in the field; false when the control's class does
    // not fit the field's type.
    bool (*assign)(TForm& form, TComponent& control);
};

struct PublishedHandler {
    const char* name;
    void (*invoke)(TForm& form, TObject* sender);
};

struct PublishedClass {
    const char* className;  // also names the description: its upper-case form
    std::vector<PublishedField> fields;
    std::vector<PublishedHandler> handlers;
};

namespace published_detail {
template <class Member>
struct MemberOf;
template <class Class, class Type>
struct MemberOf<Type Class::*> {
    using Owner = Class;
    using Value = Type;
};
}  // namespace published_detail

// Field: a member `TSomeControl* Name` of the form class.
template <auto Member>
PublishedField PublishField(const char* name) {
    using Traits = published_detail::MemberOf<decltype(Member)>;
    using Form = typename Traits::Owner;
    using Control = std::remove_pointer_t<typename Traits::Value>;
    static_assert(std::is_base_of_v<TForm, Form> && std::is_base_of_v<TComponent, Control>);
    return {name, [](TForm& form, TComponent& component) {
                auto* control = dynamic_cast<Control*>(&component);
                if (!control) return false;
                static_cast<Form&>(form).*Member = control;
                return true;
            }};
}

// Handler: a member function `void Name(TObject* Sender)` of the form class.
template <auto Method>
PublishedHandler PublishHandler(const char* name) {
    using Form = typename published_detail::MemberOf<decltype(Method)>::Owner;
    static_assert(std::is_base_of_v<TForm, Form>);
    return {name, [](TForm& form, TObject* sender) { (static_cast<Form&>(form).*Method)(sender); }};
}
