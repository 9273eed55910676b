// The application's foreground and background state and its status bar's
// orientation, with the notifications a mobile OS sends when they change. One home for it: the audio session, the
// renderers and the hardware codecs all read and follow the same state.
//
// Changes post their notifications through the default NotificationCenter on
// the calling thread (the application's main thread); the state itself may be
// read from any thread.
#pragma once

namespace wexo::platform {

extern const char *const kApplicationDidBecomeActiveNotification;
extern const char *const kApplicationWillEnterForegroundNotification;
extern const char *const kApplicationDidEnterBackgroundNotification;
extern const char *const kApplicationWillTerminateNotification;
// Posted after the status bar turned; user info {"orientation":N}.
extern const char *const kApplicationDidChangeStatusBarOrientationNotification;

// True unless the application is in the background (the initial state).
bool appIsActive();

// The application goes to the background: the state changes first, then
// did-enter-background is posted. Nothing is posted when it already was there.
void appEnterBackground();

// The application comes back: will-enter-foreground (only after a background
// period), then did-become-active, which is also posted when it was active
// already (the OS sends it after every interruption).
void appBecomeActive();

// The application is about to end: will-terminate is posted.
void appWillTerminate();

// The status bar's orientation, in the device orientations' numbering (1
// portrait, 2 upside down, 3 landscape left, 4 landscape right); 1 at start.
int appStatusBarOrientation();
// The interface turns: the value changes first, then the did-change
// notification is posted. Values other than 1 to 4 are refused (false) and
// nothing is posted; a value equal to the current one posts nothing.
bool appSetStatusBarOrientation(int orientation);

} // namespace wexo::platform
