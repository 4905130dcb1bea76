#include "platform/flash.h"

#include <atomic>

#include "common/engine_state.h"

namespace orv {

namespace {

// The host area is the rectangle the engine keeps; with no control in it,
// there is nothing to make, move or destroy.
bool CreateEmptyHost(const PlatformRect&) { return true; }
void MoveEmptyHost(const PlatformRect&) {}
void DestroyEmptyHost() {}
void ReleaseNoControl() {}
bool NoControlPlaying() { return false; }
int32_t NoControlFrame() { return 0; }
bool NoControlVariable(const std::string&, std::string*) { return false; }

constexpr FlashBackend DEFAULT_BACKEND = {
    &CreateEmptyHost, &MoveEmptyHost, &DestroyEmptyHost, nullptr, &ReleaseNoControl,
    &NoControlPlaying, &NoControlFrame, &NoControlVariable,
};

std::atomic<const FlashBackend*> s_backend{nullptr};

void ResetFlashBackend() { s_backend = nullptr; }
EngineResetRegistrar s_reset(&ResetFlashBackend);

}  // namespace

const FlashBackend& PlatformFlashBackend() {
  const FlashBackend* backend = s_backend.load();
  return backend ? *backend : DEFAULT_BACKEND;
}

void PlatformSetFlashBackend(const FlashBackend* backend) { s_backend = backend; }

}  // namespace orv
