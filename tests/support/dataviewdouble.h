// A recording stand-in for a data view's on-screen view: it keeps every
// notification it is told (with a copy of a cell address), a selection of row
// references, a header order and the widths to save, and answers the model's
// questions from them. ViewMaker installs a maker that makes these for
// jdataview_patchervis and owns them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dataview/dataview.h"
#include "kiv/dictionary.h"
#include "kiv/sysmem.h"

namespace kiv::test {

class RecordingView : public DataViewPeer {
public:
    struct Note {
        std::string name;
        void *data = nullptr;              // as given (a column, a row reference, ...)
        jdataview_celladdress address{};   // a copy when the name carries a cell address
        bool has_address = false;
    };

    explicit RecordingView(void *patcherview) : patcherview_(patcherview) {}

    void handleNotification(jdataview *, symbol *name, void *data) override {
        Note n;
        n.name = name ? name->name : "";
        n.data = data;
        static const char *const addressed[] = {"rowchanged", "columnchanged", "1cellchanged", "cellenabled",
                                                "rowenabled", "selectcell", "editcell"};
        for (const char *a : addressed)
            if (n.name == a && data) {
                n.address = *static_cast<jdataview_celladdress *>(data);
                n.has_address = true;
            }
        notes.push_back(n);
    }
    void *getPatcherView() const override { return patcherview_; }
    void detachFromModel() override { detached = true; }

    void **getSelectedRowRefs() override {
        if (selection.empty()) return nullptr;
        auto **out = static_cast<void **>(sysmem_newptrclear((selection.size() + 1) * sizeof(void *)));
        for (size_t i = 0; i < selection.size(); ++i) out[i] = selection[i];
        return out;
    }
    long getSelectedRowCount() override { return long(selection.size()); }
    bool hasSelectedDataRow() override { return !selection.empty(); }
    void deselectAllRows() override { selection.clear(); }
    void selectRow(jdataview_section *section, long row, bool add) override {
        if (!add) selection.clear();
        if (void *ref = jdataview_section_getnthrow(section, row)) selection.push_back(ref);
    }

    long getColumnIdAt(long index) override {
        return index >= 0 && size_t(index) < header.size() ? header[size_t(index)] : -1;
    }
    void saveColumnWidths(dictionary *d) override {
        for (const auto &w : widths) dictionary_appendlong(d, gensym(w.first.c_str()), w.second);
    }

    // Names of the notifications received, in order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Note &n : notes) out.push_back(n.name);
        return out;
    }
    long count(const std::string &name) const {
        long k = 0;
        for (const Note &n : notes) k += n.name == name;
        return k;
    }

    std::vector<Note> notes;
    std::vector<void *> selection;
    std::vector<long> header;                              // column ids in display order
    std::vector<std::pair<std::string, long>> widths;      // what saveColumnWidths adds
    bool detached = false;

private:
    void *patcherview_;
};

// While one exists, jdataview_patchervis makes RecordingViews (owned here).
class ViewMaker {
public:
    ViewMaker() : previous_(dataview_setviewmaker(&make)) { current() = this; }
    ~ViewMaker() {
        dataview_setviewmaker(previous_);
        current() = nullptr;
    }
    ViewMaker(const ViewMaker &) = delete;
    ViewMaker &operator=(const ViewMaker &) = delete;

    // Attaches a new view for a (stand-in) patcher view and answers it.
    RecordingView *attach(jdataview *dv, void *patcherview) {
        jdataview_patchervis(dv, patcherview, nullptr);
        return views.empty() ? nullptr : views.back().get();
    }

    std::vector<std::unique_ptr<RecordingView>> views;

private:
    static ViewMaker *&current() {
        static ViewMaker *maker = nullptr;
        return maker;
    }
    static DataViewPeer *make(jdataview *, void *patcherview, void *) {
        ViewMaker *m = current();
        if (!m) return nullptr;
        m->views.push_back(std::make_unique<RecordingView>(patcherview));
        return m->views.back().get();
    }
    DataViewMaker previous_;
};

}  // namespace kiv::test
