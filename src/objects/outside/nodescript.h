// The "node.script" box: built-in script servers only (see nodescript.cpp).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kiv::outside {

// One thing a search can find: a class (verb "openhelp") or a document
// (verb "openfile"), listed under its name.
struct SearchEntry {
    std::string key;  // the name in lower case
    std::string name, text, kind, verb;
};

// What the search server answers from: made on the main thread, read-only after.
struct SearchIndex {
    std::vector<SearchEntry> entries;
    void add(std::string name, std::string text, std::string kind, std::string verb);
    // The JSON answer for a query: names beginning with it first, then names
    // or texts holding it (letter case ignored), at most limit results.
    std::string answer(const std::string &query, size_t limit = 50) const;
};

// The classes of the object database and the patchers, help patchers and
// lessons below folder (main thread).
std::shared_ptr<const SearchIndex> searchindex_build(const char *folder);

// An HTTP server on 127.0.0.1 answering GET /search?q=... with the index's
// JSON; requests must name the loopback host, and only file pages (origin
// "null") may read the answers from a page.
class SearchServer {
public:
    ~SearchServer();
    // Listens on port (any free port when it is taken); the port, or -1.
    int start(int port, std::shared_ptr<const SearchIndex> index);
    void stop();
    int port() const { return port_; }
    long searches() const { return requests_.load(); }

private:
    void run();
    void serve(int fd);
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> requests_{0};
    std::mutex lock_;
    std::shared_ptr<const SearchIndex> index_;
    std::thread thread_;
};

// The server of a running "node.script" box, else null.
SearchServer *nodescript_server(void *box);
// Registers "node.script" unless a library registered the name.
void nodescript_install();

}  // namespace kiv::outside
