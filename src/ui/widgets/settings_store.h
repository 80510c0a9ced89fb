#pragma once

#include "core/base/config.h"

// The settings map as the widgets see it: the live map to read and edit, and a save that writes
// it. The program's settings store implements it; widgets take it instead of the shell's object.
// UI thread only.
namespace settings_store {

class Store {
public:
    virtual const config::Json& values() const = 0;
    virtual config::Json& values() = 0;
    // Writes the whole map; throws on failure (the map keeps the edit).
    virtual void save() = 0;

protected:
    ~Store() = default;
};

}  // namespace settings_store
