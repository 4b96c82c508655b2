// vadirozev mix refusing bad arguments and files it cannot use.
#include "HostUsage.h"

using namespace HostTest;

TEST_F(HostUsage, MixBadArgumentsAndFiles) {
  ExpectAllRefused({
      {{"mix", "tone.wav@0"}, 2, "-o OUT.mp3 is missing"},
      {{"mix", "-o", "m.mp3", "tone.wav@0,gian=-6"}, 2, "has an unknown option \"gian=-6\""},
      {{"mix", "-o", "m.mp3", "tone.wav@0,gain=loud"},
       2,
       "gain: \"loud\" is not a gain (dB from -100 to +40"},
      {{"mix", "-o", "m.mp3", "tone.wav@0,fade=soon"}, 2, "fade: \"soon\" is not a time"},
      {{"mix", "-o", "m.mp3", "--length", "0", "tone.wav@0"}, 2, "--length: the mix must last longer than 0"},
      {{"mix", "-o", "m.mp3", "--length", "2"}, 2, "no CLIP given"},
      {{"mix", "-o", "m.mp3", "--length", "2", "tone.wav"}, 2, "CLIP: \"tone.wav\" is not a clip"},
      {{"mix", "-o", "m.mp3", "--length", "2", "tone.wav@x"}, 2, "has a bad time \"x\""},
      {{"mix", "-o", "m.mp3", "--length", "2", "tone.wav@1+0:2:3"}, 2, "is not a clip"},
      {{"mix", "-o", "m.wav", "--length", "2", "tone.wav@0"}, 2, "name it .mp3"},
      {{"mix", "-o", "m.mp3", "--length", "2", "gone.wav@0"}, 1, "CLIP: cannot read"},
      {{"mix", "-o", "m.mp3", "--length", "2", "notes.mp4@0"}, 1, "is not a media file"},
      {{"mix", "-o", "plain/m.mp3", "--length", "2", "tone.wav@0"}, 1, "-o: cannot create the folder"},
      {{"mix", "--job", "mixjob.json", "-o", "m.mp3"}, 2, "give either -o OUT.mp3"},
      {{"mix", "--job", "mixjob.json"}, 2, "mixjob.json, Audios[0]: \"Loop\" must be true or false"},
      {{"mix", "--job", "unknown.json"}, 2, "unknown field \"Colour\""},
      {{"mix", "-o", "m.mp3", "tone.wav@0", "--loudness", "5"},
       2,
       "--loudness: \"5\" is not a loudness target"},
      {{"mix", "-o", "m.mp3", "tone.wav@0", "--loudness", "-71"}, 2, "(LUFS from -70 to 0"},
      {{"mix", "-o", "m.mp3", "tone.wav@0", "--loudness", "loud"}, 2, "--loudness: \"loud\""},
      {{"mix", "-o", "m.mp3", "tone.wav@0", "--loudness", "-16", "--true-peak", "1"},
       2,
       "--true-peak: \"1\" is not a true-peak ceiling"},
      {{"mix", "-o", "m.mp3", "tone.wav@0", "--true-peak", "-2"},
       2,
       "--true-peak: it sets the ceiling of --loudness"},
      {{"mix", "-o", "m.mp3", "tone.wav@0,duck=soft"}, 2, "duck: \"soft\" is not a gain"},
      {{"mix", "-o", "m.mp3", "tone.wav@0,duck=0"}, 2, "ducking lowers the clip by 1 to 60 dB"},
      {{"mix", "-o", "m.mp3", "tone.wav@0,duck=-12:x"}, 2, "duck attack: \"x\" is not a time"},
  });
}
