#pragma once
// The roots of the layer's object tree. A component knows its owner (the
// object that created it and destroys it) and its name from the form
// description.

#include <functional>
#include <string>

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner) : owner_(owner) {}
    TComponent* Owner() const noexcept { return owner_; }
    const std::string& Name() const noexcept { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

private:
    TComponent* owner_;
    std::string name_;
};

// An event handler bound to an object; the argument is the object that sends
// the event.
using TNotifyEvent = std::function<void(TObject* sender)>;
