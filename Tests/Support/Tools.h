// Command-line tools as independent witnesses and as sources of test media: the ffmpeg tool, and the
// Debian package tools for real sample files that Debian ships.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

// Path in single quotes for the shell.
std::string ShellQuoted(const std::string& Path);

struct TToolRun {
  int Status = -1;     // exit status; -1 when the command could not run or ended by a signal
  std::string Output;  // standard output and standard error, as the command wrote them
};
// Runs Command in the shell to its end.
TToolRun RunTool(const std::string& Command);

// Runs the ffmpeg tool with Arguments (already quoted as needed; -y and -v error are added); throws
// std::runtime_error with its output when it fails.
void RunFFmpeg(const std::string& Arguments);

// What the ffmpeg tool reports when it decodes every stream of Path: empty when it decodes without an
// error, else its error lines.
std::string FFmpegDecodeErrors(const std::string& Path);

// The ffmpeg tool's RMS level (astats, dB of full scale, over every channel) of the sound of Path over
// Length seconds from Start; -inf for silence. Throws std::runtime_error when the tool fails.
double ToolRmsLevel(const std::string& Path, double Start, double Length);

// The ffmpeg tool's EBU R128 figures (ebur128=peak=true) of the sound of Path.
struct TToolLoudness {
  double Integrated = 0;  // LUFS
  double Range = 0;       // LU
  double TruePeak = 0;    // dBFS of the true peak
};
TToolLoudness ToolLoudness(const std::string& Path);

// Speech: espeak-ng (a Debian package the set-up installs) reads Text into the WAV file Path (22050 Hz
// mono). Throws std::runtime_error when it cannot.
void SpeakInto(const std::string& Path, const std::string& Text);

// Files of a Debian package (paths as the package holds them, e.g.
// "usr/share/doc/opencv-doc/examples/data/tree.avi"), fetched with apt-get download and unpacked into
// the build tree the first time a test asks for them; later calls, also from other test processes at the
// same time, find them there. Returns the folder that holds the paths, or "" with Why set when the
// package cannot be had (no network, no package lists).
std::string DebianSamples(const std::string& Package, const std::vector<std::string>& Paths,
                          std::string& Why);

}  // namespace TestSupport
