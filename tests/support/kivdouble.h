// A stand-in for the global object bound to "kiv" (or for any object bound to
// a name, such as a `receive`): while it lives it is bound there (the
// previous binding comes back after) and keeps every message it receives as
// text, "selector atom atom ...".
#pragma once

#include <string>
#include <vector>

namespace kiv::test {

class KivDouble {
public:
    explicit KivDouble(const char *name = "kiv");
    ~KivDouble();
    KivDouble(const KivDouble &) = delete;
    KivDouble &operator=(const KivDouble &) = delete;

    const std::vector<std::string> &messages() const;
    void clear();

private:
    void *object_;
    void *saved_;
    const char *name_;
};

}  // namespace kiv::test
