// The filler of the file database: the rows of "_things" made from what the
// program has (the search path's folders, the snippets and clippings folders,
// the plug-in formats' folders and the registered box classes), put in on a
// worker thread after start-up and again for a folder the search path's
// watcher reports changed.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace kiv {

// One row of "_things"; an empty text stands for NULL in the optional columns
// (`type`, `typedesc`, `desc`, `text`, `meta`, `package`; `tags` is stored
// as it is).
struct FiledbRow {
    std::string filename, path, name, kind, type, typedesc, desc, text, meta, package, tags;
};

// A folder to list: its absolute name, its name in the database's path form
// and what is looked for in it.
struct FiledbFolder {
    enum Role { search, clippings, plugins };
    std::string absolute, dbpath;
    Role role = search;
};

// A box class to list: its name, its one-line description and the object
// database's categories it is listed under.
struct FiledbClass {
    std::string name, digest, tags;
    bool described = false;  // the object database has an entry for it
};

// Lists one folder into rows (a search or clippings folder without its
// subfolders, which the search path lists on their own; a plug-in folder with
// its subfolders down to the plug-ins, whose bundles are one row each). Reads
// only the file system, so it runs on any thread.
void filedb_scanfolder(const FiledbFolder &folder, std::vector<FiledbRow> &out);

// Puts the rows of the folders into the database: the rows it holds of each
// folder's path form (objects apart) are replaced. With classes, the object
// rows are replaced too: one per class that is described or has a help patcher
// among the rows. Runs on any thread; one fill at a time. 0, or the engine's
// error (nothing of that fill is kept); -1 when `cancel` is set meanwhile
// (quitting), nothing kept either.
long filedb_store(void *db, const std::vector<FiledbFolder> &folders, const std::vector<FiledbRow> &rows,
                  const std::vector<FiledbClass> *classes, const std::atomic<bool> *cancel = nullptr);

// The start-up fill: gathers the folders and classes on the main thread and
// hands them to a worker, so the first window never waits for it.
void filedb_fill_start();
// A folder of the search path changed (main thread): it and the search path's
// folders not listed yet are listed again.
void filedb_fill_folderchanged(const char *absolute);
// The number of fills the database has taken so far (main thread: counted
// when the worker's notice arrives, after which the open browsers ask again).
long filedb_fill_generation();
// True while a fill is being made.
bool filedb_fill_busy();
// Ends the fills (quitting): a listing still running stops at its next file
// and stores nothing; returns when every worker has ended.
void filedb_fill_stop();

}  // namespace kiv
