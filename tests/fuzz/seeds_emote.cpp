// Seeds for the E-mote library's PSB reader: figures from the fixture
// builder, from a bare part to one with every kind of record.
#include "fixture/psb.h"
#include "seeds.h"

namespace orv::seeds {

void SeedsEmotePsb(const std::filesystem::path& outDir) {
  using namespace orv::fixture;
  PsbDesc desc;
  PsbPart body = MakePsbPicture("body", -1, 2, 3, 0x336699FF);
  desc.mParts.push_back(body);
  WriteSeed(outDir, "one_part.psb", MakePsb(desc));

  PsbPart head = body;
  head.mName = "head";
  head.mParent = 0;
  head.mPivotX = 1;
  desc.mParts.push_back(head);
  const PsbMotion nod = MakePsbMotion(
      "nod", 20, PSB_LOOP | PSB_AUTO,
      {{1, PSB_ROTATION, {{0, 0}, {10, 0.3f}, {20, 0}}}, {0, PSB_OPACITY, {{0, 1}, {20, 0.5f}}}});
  desc.mMotions = {nod, nod};
  desc.mMotions[1].mName = "once";
  desc.mMotions[1].mFlags = 0;
  desc.mTimelines = {MakePsbTimeline("blink", 60, PSB_TRIGGER, {{0, 1}, {1, 0.5f}})};
  desc.mVariables = {MakePsbVariable("look", -1, 1, 0, 1, {{1, PSB_X, {{-1, -4}, {1, 4}}}})};
  WriteSeed(outDir, "figure.psb", MakePsb(desc));
}

}  // namespace orv::seeds
