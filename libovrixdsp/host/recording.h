#pragma once
// The effect object's recording of its processed output, as the WAV writer
// provides it. A descriptor of -1 means no recording runs.

// Opens the recording file and writes its header; on success stores the
// descriptor in *fd and returns true, otherwise leaves *fd at -1.
bool OvrixRecordingStart(int* fd, double sampleRate, int channels);
// Appends `bytes` bytes of processed samples.
void OvrixRecordingAppend(int fd, const void* data, int bytes);
// Patches the header's lengths, closes the file and sets *fd to -1.
void OvrixRecordingStop(int* fd);

// Where a recording goes: "/data/data/<package>/files/recording.wav" for the
// package the library is built for. Internal to the library (not exported):
// the tests aim the recording into a directory of their own with
// OvrixRecordingSetPath; a null path restores the built-in one.
const char* OvrixRecordingPath();
void OvrixRecordingSetPath(const char* path);
