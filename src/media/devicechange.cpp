// The device-change detector: see devicechange.h.
#include "media/devicechange.h"

#include "kernel/class_internal.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace kiv::media {

namespace {
// Turns bursts of device events into one delayed message to an object's owner. The poll timer
// passes codes from watch_ to deviceChange, which restarts timer_ for the codes that count; when
// it runs out, timerCallback calls the virtual onDevicesChanged, and the derived class messages
// the owner. jdevicechangedetector_classinit must run before an object can be made, and g_folder
// must be set before the detector that is to use it.
std::string g_folder;  // the device folder new detectors watch; "" the system's
}

DeviceChangeDetector::DeviceChangeDetector(const std::string &name, const std::string &folder)
    : name_(name), watch_(folder) {
    timer_.set_callback([this] { timerCallback(); });
    poll_.set_callback([this] {
        for (uint32_t code : watch_.poll()) deviceChange(code);
    });
    // Asks watch_ and not the argument, since an empty argument stands for the system's folder.
    if (!watch_.folder().empty()) poll_.start(devicechange_poll_ms);
}

DeviceChangeDetector::~DeviceChangeDetector() {
    // Both callbacks capture this, so the timers stop before the members are destroyed.
    timer_.stop();
    poll_.stop();
}

void DeviceChangeDetector::deviceChange(uint32_t code) {
    // Restarting moves the deadline: events at 0, 200 and 400 ms give one call at about 900 ms.
    if (code == 0x0007 || code == os::devchg_arrival || code == os::devchg_removed) timer_.start(500);
}

void DeviceChangeDetector::timerCallback() {
    // Stopped first, so one burst gives one call and armed() is already false inside it.
    timer_.stop();
    onDevicesChanged();
}

namespace {

struct t_jdevicechangedetector;

class KivDeviceChangeDetector : public DeviceChangeDetector {
public:
    KivDeviceChangeDetector(t_jdevicechangedetector *owner, const std::string &name, const std::string &folder)
        : DeviceChangeDetector(name, folder), object_(owner) {}
    ~KivDeviceChangeDetector() override = default;

protected:
    void onDevicesChanged() override;

private:
    t_jdevicechangedetector *object_;
};

struct t_jdevicechangedetector {
    object_header header;
    KivDeviceChangeDetector *detector;
    void *owner;
};

class_record *g_class = nullptr;

void KivDeviceChangeDetector::onDevicesChanged() {
    if (object_->owner) object_method(object_->owner, gensym("devicechangedetected"));
}

void *detector_new(void *owner, const char *name) {
    // Before the class is registered this yields null and no object is made.
    auto *x = g_class ? static_cast<t_jdevicechangedetector *>(object_alloc(g_class)) : nullptr;
    if (!x) return nullptr;
    x->owner = owner;
    x->detector = new KivDeviceChangeDetector(x, name ? name : "", g_folder);
    return x;
}

void detector_free(t_jdevicechangedetector *x) {
    delete x->detector;
    x->detector = nullptr;
}

}  // namespace

void jdevicechangedetector_classinit() {
    if (g_class) return;
    class_record *c = class_new("jdevicechangedetector", as_method(&detector_new), as_method(&detector_free),
                                long(sizeof(t_jdevicechangedetector)), nullptr, atomtype_cant, 0);
    if (!c) return;
    class_register(gensym("nobox"), c);
    g_class = c;
}

void devicechange_set_folder(const std::string &folder) { g_folder = folder; }

DeviceChangeDetector *devicechange_detector(void *object) {
    // The class name check is what makes the cast below valid.
    if (!object || !g_class || object_classname(object) != gensym("jdevicechangedetector")) return nullptr;
    return static_cast<t_jdevicechangedetector *>(object)->detector;
}

}  // namespace kiv::media
