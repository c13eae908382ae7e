// The eleven processor chains, all reachable from this header: an analysis stage followed by a
// synthesis, rendering or re-analysis stage, registered as processor types of their own.
#pragma once

#include "micanalysisprocessormobilebin.h"
#include "micanalysisprocessorvekbin.h"
#include "micanalysisprocessorvekfocus.h"
#include "micanalysisprocessorvekfocusbin.h"
#include "micbinprocessor.h"
#include "micbinprocessorvek.h"
#include "miclsprocessorhoa.h"
#include "miclsprocessormobile.h"
#include "miclsprocessorvek.h"
#include "micshprocessor.h"
#include "shanalysisprocessorbin.h"
