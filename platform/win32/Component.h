#pragma once
// The roots of the layer's object tree. A component is made by its owner,
// which destroys it, and carries its name from the form description.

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
    // The owner keeps the component and destroys it; the component itself
    // needs nothing from it.
    explicit TComponent(TComponent* /*owner*/) {}
    const std::string& Name() const noexcept { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

private:
    std::string name_;
};

// An event handler bound to an object; the argument is the object that sends
// the event.
using TNotifyEvent = std::function<void(TObject* sender)>;
