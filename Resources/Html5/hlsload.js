// Plays a video's HLS source (a master playlist of several sizes) where the browser cannot: through
// hls.js over Media Source Extensions when they exist. A browser that plays HLS itself picks the source
// as it picks any other, and one with neither plays the next source, the progressive file.
(function () {
  'use strict';
  var type = 'application/vnd.apple.mpegurl';

  function attach(video) {
    var source = video.querySelector('source[type="' + type + '"]');
    if (!source || video.getAttribute('data-hls')) return;
    if (video.canPlayType(type)) {
      video.setAttribute('data-hls', 'native');
    } else if (window.Hls && window.Hls.isSupported()) {
      var hls = new window.Hls();
      video.setAttribute('data-hls', 'hls.js');
      video.hls = hls;
      hls.loadSource(source.src);
      hls.attachMedia(video);  // the element now plays from the media source, not from its sources
    } else {
      video.setAttribute('data-hls', 'progressive');
    }
  }

  var videos = document.getElementsByTagName('video');
  for (var i = 0; i < videos.length; i++) attach(videos[i]);
})();
