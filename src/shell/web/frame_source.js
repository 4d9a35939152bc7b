// Run in a world of its own in the top page, with the argument `url`.
// Answers whether a frame element of the top page, or of a page in one of its
// frames that the top page can reach, has `url` as its source: a navigation
// to it is then that frame's loading, not the top page's.
function sourceOf(element) {
  return element.tagName === 'OBJECT' ? element.data : element.src;
}
function holds(doc) {
  var frames = doc.querySelectorAll('iframe, frame, object, embed');
  for (var i = 0; i < frames.length; i++) {
    if (sourceOf(frames[i]) === url) return true;
    var inner = null;
    try {
      inner = frames[i].contentDocument;
    } catch (e) {
      inner = null;
    }
    if (inner && holds(inner)) return true;
  }
  return false;
}
return holds(document);
