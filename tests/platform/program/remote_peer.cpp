// A second process for the remote-object tests. Started with the name
// "echo" (a link of that name) it prints its argument vector, one argument
// a line, and the descriptors it holds open beyond 0-2 as "fd N"; otherwise
// it is a peer that reads commands on standard input (at most 100), answers
// each with one line on standard output, and ends when standard input closes:
//
//   new URL NAMESPACE CLASS ARGS...   -> id (0 when refused)
//   get URL NAME                      -> id
//   call ID SELECTOR ARGS...          -> result returned-atom
//   set ID ATTRIBUTE VALUES...        -> result
//   attr ID ATTRIBUTE                 -> result values...
//   free ID                           -> 0
//   raw URL LINE                      -> the first reply line (its zero byte shown as "|")
//   bench URL NAME N                  -> microseconds per object_method_typed round trip
//   serve PORT                        -> 0: starts this process's own object server on PORT,
//                                        with an object named "peerrecorder" that logs the
//                                        "addpath" and "removepath" it receives
//   log                               -> the recorder's log, entries joined by " | "
// While it waits for a command it serves its own server's requests.
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "runtime/startup.h"
#include "kiv/class.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/remote.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "os/ipc.h"
#include "platform/remote.h"

namespace {

std::string text_of(long argc, const atom *argv) {
    char *text = nullptr;
    long size = 0;
    if (argc <= 0 || atom_gettext(argc, argv, &size, &text, 4) != 0 || !text) return {};
    std::string out = text;
    sysmem_freeptr(text);
    return out;
}

std::vector<std::string> g_log;

void *recorder_log(void *, symbol *s, long argc, atom *argv) {
    g_log.push_back(std::string(s->name) + " " + text_of(argc, argv));
    return nullptr;
}

void *recorder_new() {
    static class_record *c = [] {
        class_record *k = class_new("peerrecorder", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&recorder_log), "addpath", atomtype_gimme, 0);
        class_addmethod(k, kiv::as_method(&recorder_log), "removepath", atomtype_gimme, 0);
        return k;
    }();
    return object_alloc(c);
}

// One line of standard input, serving this process's server while none has come.
bool next_line(std::string *line) {
    static std::string pending;
    for (;;) {
        size_t nl = pending.find('\n');
        if (nl != std::string::npos) {
            *line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return true;
        }
        pollfd p {0, POLLIN, 0};
        if (poll(&p, 1, 2) == 1) {
            char buf[4096];
            ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0) return false;
            pending.append(buf, size_t(n));
        } else {
            kiv::sched_runqueue();
            kivserver_serviceconnections(0);
        }
    }
}

int echo(int argc, char **argv) {
    for (int i = 0; i < argc; i++) std::printf("%s\n", argv[i]);
    if (DIR *d = opendir("/proc/self/fd")) {
        int own = dirfd(d);
        while (dirent *e = readdir(d)) {
            int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd > 2 && fd != own) std::printf("fd %d\n", fd);
        }
        closedir(d);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *base = std::strrchr(argv[0], '/');
    base = base ? base + 1 : argv[0];
    if (!std::strcmp(base, "echo") || !std::strcmp(base, "xdg-open")) return echo(argc, argv);

    kiv::kernel_start();
    kiv::remote_classinit();
    std::map<int64_t, remoteobject *> proxies;
    std::string line;
    int handled = 0;
    while (handled++ < 100000 && next_line(&line)) {
        long n = 0;
        atom *av = nullptr;
        std::string rest;
        size_t sp = line.find(' ');
        std::string cmd = line.substr(0, sp);
        if (sp != std::string::npos) rest = line.substr(sp + 1);
        std::string out;
        if (cmd == "raw") {
            size_t sp2 = rest.find(' ');
            std::string url = rest.substr(0, sp2);
            std::string body = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
            for (size_t i = 0; (i = body.find("\\0", i)) != std::string::npos;) body.replace(i, 2, std::string(1, '\0'));
            void *conn = object_new(gensym("nobox"), gensym(url.find("kivremote://") != std::string::npos
                                                                ? "tcpconnection"
                                                                : "namedpipeconnection"));
            if (conn && !object_method(conn, gensym("connect"), gensym(url.c_str()))) {
                body += "\r\n";
                object_method(conn, gensym("write"), body.data(), reinterpret_cast<void *>(intptr_t(body.size())));
                char *reply = nullptr;
                long len = 0;
                object_method(conn, gensym("readline"), &reply, &len);
                if (reply) {
                    out.assign(reply, size_t(len));
                    for (char &c : out)
                        if (c == '\0') c = '|';
                    sysmem_freeptr(reply);
                }
            }
            if (conn) object_free(conn);
        } else {
            atom_setparse(&n, &av, rest.c_str());
            auto sym = [&](long i) { return i < n ? atom_getsym(av + i) : gensym(""); };
            auto id = [&](long i) { return i < n ? atom_getlong(av + i) : 0; };
            if (cmd == "new" || cmd == "get") {
                remoteobject *r = cmd == "new" ? remote_object_new_typed(sym(0)->name, sym(1), sym(2), n > 3 ? n - 3 : 0,
                                                                          av + 3)
                                               : remote_object_get(sym(0)->name, sym(1));
                int64_t got = remote_object_getid(r);
                if (r) proxies[got] = r;
                out = std::to_string(got);
            } else if (cmd == "call") {
                atom rv;
                long res = remote_object_method_typed(proxies[id(0)], sym(1), n > 2 ? n - 2 : 0, av + 2, &rv);
                out = std::to_string(res) + " " + (atom_gettype(&rv) == atomtype_obj ? "<object>" : text_of(1, &rv));
                if (atom_gettype(&rv) == atomtype_obj) object_free(atom_getobj(&rv));
            } else if (cmd == "set") {
                out = std::to_string(remote_object_attr_setvalueof(proxies[id(0)], sym(1), n > 2 ? n - 2 : 0, av + 2));
            } else if (cmd == "attr") {
                long vc = 0;
                atom *vv = nullptr;
                long res = remote_object_attr_getvalueof(proxies[id(0)], sym(1), &vc, &vv);
                out = std::to_string(res) + " " + text_of(vc, vv);
                if (vv) sysmem_freeptr(vv);
            } else if (cmd == "free") {
                auto it = proxies.find(id(0));
                if (it != proxies.end()) {
                    object_free(it->second);
                    proxies.erase(it);
                }
                out = "0";
            } else if (cmd == "bench") {
                remoteobject *r = remote_object_get(sym(0)->name, sym(1));
                long count = long(id(2));
                atom arg;
                atom_setlong(&arg, 1);
                auto start = std::chrono::steady_clock::now();
                for (long i = 0; i < count && r; i++) {
                    atom rv;
                    remote_object_method_typed(r, gensym("add"), 1, &arg, &rv);
                }
                auto us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
                out = std::to_string(count ? us / double(count) : 0);
                if (r) object_free(r);
            } else if (cmd == "serve") {
                gensym("peerrecorder")->thing = recorder_new();
                atom port;
                atom_setlong(&port, id(0));
                kiv::kivserver_start(kiv::kivserver_create(), 1, &port);
                kiv::sched_runqueue();
                out = "0";
            } else if (cmd == "log") {
                for (const std::string &e : g_log) out += (out.empty() ? "" : " | ") + e;
            } else {
                out = "?";
            }
            if (av) sysmem_freeptr(av);
        }
        std::printf("%s\n", out.c_str());
        std::fflush(stdout);
    }
    for (auto &p : proxies) object_free(p.second);
    return 0;
}
