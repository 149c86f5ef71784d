// Test doubles for the expression objects: a "tabledata" table bound to a
// name (the class plug-in libraries provide), the object bound to
// "__sxformat__" that answers `checksum`, and a recorder that keeps every
// message reaching it with the thread it arrived on.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "kiv/kiv.h"

namespace kiv::test {

// A table of 32-bit elements bound to its name while it lives.
class TableDouble {
public:
    TableDouble(const char *name, std::vector<int32_t> values);
    ~TableDouble();
    TableDouble(const TableDouble &) = delete;
    TableDouble &operator=(const TableDouble &) = delete;
    std::vector<int32_t> &values();
    // `modified` notifications its attached clients received.
    long modified() const;

private:
    void *table_;
    void *client_;
};

// The checksum object bound to "__sxformat__" while it lives: the byte is
// (a + 2b + 3c) & 0xff.
class ChecksumDouble {
public:
    ChecksumDouble();
    ~ChecksumDouble();
    ChecksumDouble(const ChecksumDouble &) = delete;
    ChecksumDouble &operator=(const ChecksumDouble &) = delete;

private:
    void *object_;
};

// One message that reached a recorder.
struct Heard {
    std::string text;  // "int 3", "float 6.000000", "error foo: bad", …
    std::thread::id thread;
};

// A recorder object (class "exprtest_recorder"): it answers int, float, bang,
// list and any other message and keeps them. Connect it with outlet_add.
void *recorder_new();
std::vector<Heard> &recorder_heard(void *recorder);
// The texts only.
std::vector<std::string> recorder_texts(void *recorder);

}  // namespace kiv::test
