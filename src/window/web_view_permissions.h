#pragma once

typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitWebContext WebKitWebContext;

namespace kalvento::window {

// The engine features a bookkeeping page has no use for, off: capturing the camera, the
// microphone or the screen (and listing their devices), peer-to-peer connections, protected
// media, and service workers (a script the page could leave behind to answer its requests in
// later runs). What a page may ask for is refused by the permission handlers
// (web_view_handlers.h).
void withholdUnneededFeatures(WebKitSettings* settings);

// Removes the service workers that a run before them being off registered. The engine must have
// started loading a page in the context: before that, it crashes.
void forgetStoredServiceWorkers(WebKitWebContext* context);

}  // namespace kalvento::window
