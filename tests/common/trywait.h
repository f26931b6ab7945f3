// Qt Test's waits for a state with their bound stretched by how busy this
// machine is (see deadline.h). QTRY_VERIFY and its kin give up after a fixed
// 5 s, which a loaded machine can spend before the state has had its turn;
// these give up after 5 s stretched. A wait with a bound of its own wraps
// that bound instead: QTRY_VERIFY_WITH_TIMEOUT(expr, TestSupport::deadline(N)).
#pragma once

#include "common/deadline.h"

#include <QTest>

#define TRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, TestSupport::deadline(5000))
#define TRY_VERIFY2(expr, messageExpression)                                                                           \
    QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, TestSupport::deadline(5000))
#define TRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, TestSupport::deadline(5000))
