// vadirozev merge refusing bad arguments and files it cannot use.
#include "HostUsage.h"

using namespace HostTest;

TEST_F(HostUsage, MergeBadArgumentsAndFiles) {
  ExpectAllRefused({
      {{"merge", "clip.mp4", "tone.wav"}, 2, "-o OUT is missing"},
      {{"merge", "clip.mp4", "-o", "out.mp4"}, 2, "no AUDIO file given"},
      {{"merge", "clip.mp4", "tone.wav", "-o", "out.mp4", "--acodec", "libvorbis"},
       2,
       "--acodec: MP4 carries AAC or MP3 sound, not \"libvorbis\""},
      {{"merge", "clip.mp4", "tone.wav", "-o", "out.webm", "--acodec", "AAC"},
       2,
       "--acodec: WebM carries Vorbis or Opus sound, not \"AAC\""},
      {{"merge", "clip.mp4", "tone.wav", "-o", "out.mp4", "--abitrate", "1"},
       2,
       "--abitrate: 1 bit/s is too low for sound; give 8k or more (128k is usual)"},
      {{"merge", "clip.mp4", "tone.wav", "-o", "out.mp4", "--format", "VHS"},
       2,
       "--format: \"VHS\" is not an output format"},
      {{"merge", "clip.mp4", "tone.wav", "-o", "out.mp4", "--format", "MP3"}, 2, "MP3 holds no picture"},
      {{"merge", "clip.mp4", "tone.wav", "-o", "out.xyz"}, 2, "names no known format by its extension"},
      {{"merge", "clip.mp4", "tone.wav", "-o", "out.mp4", "--vbitrate", "fast"},
       2,
       "--vbitrate: \"fast\" is not a bit rate"},
      {{"merge", "clip.mp4", "tone.wav", "-o", "out.mp4", "--channels", "0"}, 2, "--channels: \"0\""},
      {{"merge", "clip.mp4", "tone.wav", "-o", "out.mp4", "--size", "640"}, 2, "--size: \"640\""},
      {{"merge", "clip.mp4", "tone.wav", "-o", "clip.mp4"}, 2, "is one of the inputs"},
      {{"merge", "clip.mp4", "missing.wav", "-o", "out.mp4"}, 1, "AUDIO: cannot read"},
      {{"merge", "tone.wav", "tone.wav", "-o", "out.mp4"},
       1,
       "VIDEO: \"" + (Folder / "tone.wav") + "\" has no picture"},
      {{"merge", "clip.mp4", "notes.mp4", "-o", "out.mp4"},
       1,
       "AUDIO: \"" + (Folder / "notes.mp4") + "\" is not a media file"},
      {{"merge", "clip.mp4", "tone.wav", "-o", "plain/out.mp4"}, 1, "-o: cannot create the folder"},
      {{"merge", "clip.mp4", "tone.wav", "-o", "out.mp4", "--temp", "plain"},
       1,
       "--temp: cannot create the folder"},
      {{"merge", "--job", "unknown.json"}, 2, "unknown field \"Colour\""},
  });
}
