#pragma once
// The service's log lines: tag "Tintora", debug or error priority.

#include <android/log.h>

#define TINTORA_LOG_TAG "Tintora"
#define LogD(...) __android_log_print(ANDROID_LOG_DEBUG, TINTORA_LOG_TAG, __VA_ARGS__)
#define LogE(...) __android_log_print(ANDROID_LOG_ERROR, TINTORA_LOG_TAG, __VA_ARGS__)
