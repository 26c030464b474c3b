#pragma once
// The client's test variant only (Qorlen_test): what lets a run of the program take
// part in a class on loopback servers and end itself.
//
// applyLibraryDeployment: before the media library registers, the
// deployment file's library API server ("hxApiServer") and relay switch
// ("loopbackRelays"), and the FFmpeg test source named by QORLEN_TEST_CAMERA
// ("<width>x<height>@<fps>") as the only camera.
//
// startRunDriver: with QORLEN_TEST_STATUS_FILE set, records the login (and
// the nickname and avatar address of the profile fetched after it), the
// answers of the upgrade check (asked for once in class, as from the menu),
// whether the picture monitor runs, and the join; writes "<status>.joined"
// once in class, stays QORLEN_TEST_RUN_MS in class (default 20000), then
// writes the status as JSON and leaves through the exit manager's
// customQuit. A run that never joins writes its status after
// QORLEN_TEST_JOIN_WAIT_MS (default 90000) and quits the same way. With
// QORLEN_TEST_PLAY_FILE set, a second in class it plays that file through a
// media player with the media audio filter (its sound goes through the
// library's external stream). With QORLEN_TEST_BOOK_CLASS set, it books a
// class of that title once logged in and records it as the booked-class list
// shows it, with what the QR picture of its link decodes to. A moment in
// class it asks for the device information, as the settings page does; the
// status holds the device lists, the current devices, the information texts
// and the public address the information's echo answered. With
// QORLEN_TEST_DRAW set, it draws on the class window's board with mouse
// events once the board is up (a red doodle, a blue rectangle and line, then
// a text and a picture). With QORLEN_TEST_BOARD_STEP set, the student,
// once given the drawing right, draws a stroke back with the mouse; the
// teacher, once its board holds it, saves the board in its data folder
// (".QorJson" and ".QorDoc") and opens the ".QorDoc" again, which clears
// the board and sends the file to the class, and writes "<status>.board"
// (the element count); the student waits for that note
// (QORLEN_TEST_BOARD_RELOADED names it) and for its board to hold the
// file's elements; each keeps its board (board.png, board_page.png) and
// the run waits (90 s more) for the step. The status also holds the board's elements by kind,
// the join states in order, the members seen (role, name), every change of
// a member item (microphone, stage, drawing right, cups, hand; the own item
// with the library's microphone mute), the class orders received and the
// operations asked for, each with the wall-clock time. With
// QORLEN_TEST_RAISE_HAND set, the student raises its hand and lowers it;
// with QORLEN_TEST_CLASS_OPS set, the teacher puts the student on stage,
// switches its microphone off and on, gives it the drawing right and a cup.
// QORLEN_TEST_EXPECT_MIC_CYCLES=n lets the run wait (at most 40 s more)
// for a member's microphone to go off and on n times. QORLEN_TEST_CLOSE:
// "end" closes the class for everybody (closeClass(true)) once the file
// QORLEN_TEST_CLOSE_AFTER exists, "passive" writes "<status>.ready" and
// waits for the class to end by itself; the status then also holds the
// close steps in order. QORLEN_TEST_SHARE: "teacher" shares its screen at
// its windows (share button, the screen in the picker, Start) before it
// closes the class and stops with the share bar's button once
// QORLEN_TEST_SHARE_SEEN exists,
// "watch" keeps its share window's picture once the teacher's share window
// is drawn (QORLEN_TEST_SHARE_SHOWN) and waits for the share to end before
// its close; the status's "share" holds both sides' steps. With
// QORLEN_TEST_RECORD=<seconds> the teacher then records the class that long
// with the record button, sees the saved file's notice and, in the
// settings' recording section, its upload done ("recording" in the status).
class QLApplication;

namespace QLTestDriver {
void applyLibraryDeployment();
void startRunDriver(QLApplication* app);
}  // namespace QLTestDriver
