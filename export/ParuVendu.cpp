#include "export/UnitFennix.h"

#include "Source/Core/Exceptions.h"

namespace fennix {

void TForm1::ExportParuVendu() { throw zolt::Exception("The ParuVendu export is not built yet"); }

}  // namespace fennix
