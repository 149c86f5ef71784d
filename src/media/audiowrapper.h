// The audio device classes that the audio engine drives: `jaw_typelist` (the
// device types the UI library offers, then the Dummy type) and
// `jaudiowrapper` (one device of a type; its audio thread calls the engine's
// per-block function). All messages are direct C calls (argument type "cant").
#pragma once

namespace juce {
class AudioIODevice;
class AudioIODeviceType;
}

namespace kiv::media {

// Engine functions.
using audiowrapper_io = void (*)(void *owner, const float *const *inputs, int ninputs, float *const *outputs,
                                 int noutputs, int samples);
using audiowrapper_hardware = void (*)(void *owner);

// Registers both classes and builds the device types once (idempotent).
void audiowrapper_classinit();

// The device of a wrapper object (tests).
juce::AudioIODevice *audiowrapper_device(void *wrapper);
juce::AudioIODeviceType *audiowrapper_type(void *wrapper);

}  // namespace kiv::media
