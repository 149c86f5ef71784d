// The component of a web box in a patcher view (see cefcomponent.h).
#include "webview/cefcomponent.h"

namespace kiv {

CefComponent::CefComponent(CefRefPtr<KivCefClient> client, CefRefPtr<CefJuceImageRenderer> renderer)
    : client_(client), renderer_(renderer) {}

CefComponent::~CefComponent() { view_.reset(); }

void CefComponent::loadURL(const juce::String &url) {
    if (url.isEmpty()) return;
    view_ = std::make_unique<CefComponentOffscreen>(client_, renderer_);
    addAndMakeVisible(*view_);
    view_->setBounds(getLocalBounds());
    if (client_) client_->loadURL(url.toStdString());
}

void CefComponent::resized() {
    if (view_) view_->setBounds(getLocalBounds());
}

}  // namespace kiv
