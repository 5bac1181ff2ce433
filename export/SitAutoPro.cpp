#include "export/UnitFennix.h"

#include "Source/Core/Exceptions.h"

namespace fennix {

void TForm1::ExportSitAutoPro() { throw zolt::Exception("The SitAutoPro export is not built yet"); }

}  // namespace fennix
