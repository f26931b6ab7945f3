// The thread pools this process keeps besides Qt's global one. They are made
// together by the application object's constructor, on its thread, as its
// children: a pool asked for first from a worker would be made on that worker,
// where it can have no parent in the GUI thread and is never freed. Every
// road that runs work on one of them asks here.
#pragma once

class QThreadPool;

namespace ProcessPools {

enum class Pool {
    BornColdDecode, // stored pictures decoded reduced: loads, pastes, imports; a paste's whole ones too
    FragmentEncode, // the pictures of copied items, encoded
    RecordReading,  // a load's text HTML and group records
    CellReading,    // table cells' HTML
    OutsideDecode,  // pictures and animations from web pages and downloads
    AtlasThumbs,    // the GPU view's atlas thumbnails made ahead
    AtlasWrites,    // the atlas pages' writes while the GUI thread waits
};

// The pool, made with the others when the application object was. Asked for
// on the application's thread before (none should be), all are made then;
// asked for before from any other thread, or with no application object, the
// program stops: no pool may be made away from the thread that owns it.
QThreadPool *pool(Pool which);

// Makes every pool not made yet, as children of the application object.
// Runs in the application object's constructor; on its thread only.
void create();

} // namespace ProcessPools
