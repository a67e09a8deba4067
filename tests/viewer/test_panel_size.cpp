// The panel size rule of the frame: a 2 x 2 grid of the reference image's aspect.
#include <gtest/gtest.h>

#include "viewer/frame.h"

TEST(PanelSize, KeepsTheReferenceAspect) {
  struct Case {
    int clientWidth, clientHeight, imageWidth, imageHeight, panelWidth, panelHeight;
  };
  for (const Case c : {Case{800, 500, 640, 480, 333, 250}, Case{800, 500, 300, 300, 250, 250},
                       Case{800, 500, 1280, 200, 400, 63}, Case{5, 3, 1280, 720, 3, 1},
                       Case{0, 0, 640, 480, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.imageWidth << "x" << c.imageHeight);
    int width = -5, height = -5;
    ComputePanelSize(c.clientWidth, c.clientHeight, c.imageWidth, c.imageHeight, &width,
                     &height);
    EXPECT_EQ(width, c.panelWidth);
    EXPECT_EQ(height, c.panelHeight);
  }
  // No pixels: the panel size stays as it was.
  int width = 7, height = 9;
  ComputePanelSize(800, 500, 0, 0, &width, &height);
  EXPECT_EQ(width, 7);
  EXPECT_EQ(height, 9);
}
