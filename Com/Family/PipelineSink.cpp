/*
 * Forwards each decoded event unchanged to the matching pipeline function, so the work is done on
 * the calling receive thread, with no queue here.
 */
#include "Com/Family/PipelineSink.h"

#include "Pub/Pipeline/HotkeyZones.h"
#include "Pub/Pipeline/PointDispatch.h"

void PipelineSink::point(const DecodedPoint& p) {
  Pub_ProcessCursorData(p.comNo, p.penID, p.penType, p.x, p.y, p.parm1, p.parm2, p.parm3, p.parm4);
}

void PipelineSink::penTray(int comNo, int penSelected, int parm1) { Pub_ProcessPentrayData(comNo, penSelected, parm1); }

void PipelineSink::button(int comNo, int buttonNo) { Pub_ProcessButtonData(comNo, buttonNo); }
