/*
 * Holds the program's description as one literal joined from adjacent pieces, so line breaks
 * appear only where \n is written; the returned pointer stays valid for the program's whole life
 * and must not be freed.
 */
#include "viewer/about.h"

const char* AboutText() {
  return "Block matching (BM) between 2 color images\n\n"
         "BM is performed on the intensity component using the Block Sum Pyramid algorithm\n"
         "First row displays image1 (i1) and image2 (i2)\n"
         "Second row shows the error image (i2 - prediction(i2)) and the prediction of i2 with "
         "blocks coming from i1\n"
         "PSNR gives the quality of the prediction compared to i2.\n\n"
         "Click somewhere to localize a block in i2 and its match in i1 within the search "
         "window.\n\n"
         "Credits: Quenby, a block matching viewer built on wxWidgets and OpenCV\n"
         "Contact: the Quenby developers, through the project's issue tracker";
}
