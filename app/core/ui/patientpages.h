// The patient pages as the main window uses them: the find page `TFindPtntFrm`, the patient
// page `TPatientInfoFrm` (PageState 0) and the journal; the counselling page is in
// counselingfrm.h.
#pragma once

#include "ui/counselingfrm.h"
#include "ui/findptntfrm.h"
#include "ui/notes.h"
#include "ui/patientinfofrm.h"
