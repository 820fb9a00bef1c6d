#pragma once
// Stand-in for the platform's wake-lock library: holds one named lock
// through the kernel's wake-lock interface, which takes the lock's name
// written to "/sys/power/wake_lock" (hold) or "/sys/power/wake_unlock"
// (release).

#ifdef __cplusplus
extern "C" {
#endif

// Name of the lock this library holds.
#define WAKELOCK_NAME "display_calibration"

// 1 when the lock is held, 0 when the kernel refused it.
int Acquire_WakeLock(void);
// 1 when the lock was released, 0 otherwise.
int Release_WakeLock(void);

// Directory whose "wake_lock" and "wake_unlock" files take the name (default
// "/sys/power"); for simulations on a desktop.
void wakelock_set_power_dir(const char* dir);

#ifdef __cplusplus
}
#endif
