#pragma once
// A browser runtime stand-in behind the loader stand-in: an environment, a controller and a
// browser without any engine, which play a navigation script through the form's event handlers.
#include "tools/shopperform-win32/QvWebView2.h"

// Completes the environment's creation from the caller's message loop, with the stand-in runtime.
void QvStandInRuntimeCreate(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* aHandler);
