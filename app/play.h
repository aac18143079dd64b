#pragma once

// The token game on the desktop: Model > Play (F5) and its step commands, the Play
// panel, and the jumps from the reaching tree's list to a played marking.

#include <vector>

#include "model/token_game.h"

class CMainFrame;
class CMarkGraf;
class CPlayPanel;
class COrvellaDoc;

// Creates the Play panel and the commands, and connects them. Called once, from the
// frame's panel set-up.
void InstallPlay(CMainFrame& frame);

CPlayPanel* PlayPanel(const CMainFrame& frame);

// Frames, in every marking-graph window of a playing net, the vertex of the played
// marking (none when the net is not played or the marking is no vertex).
void SyncGraphsWithPlay(const CMainFrame& frame);

// Shows the end of a path (its steps from the net's marking) in play mode in a view
// of net: the active view when it shows net, else the first one. False when no open
// window shows that net (the status bar says so).
// start: the marking the path starts from, which must still be the net's.
bool PlayPathOnNet(CMainFrame& frame, const COrvellaDoc* net, const std::vector<int32_t>& start,
                   std::vector<CTokenGame::Step> steps);

// A double click on a vertex of the graph plays its marking on the net.
void ConnectGraphToPlay(CMainFrame& frame, CMarkGraf* graph);
