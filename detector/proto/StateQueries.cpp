/*
 * Compares running counts: after two queries and then a start, two replies return false and the
 * third true.
 */
#include "StateQueries.h"

void StateQueries::sent()
{
    ++sentCount;
}

bool StateQueries::answered()
{
    if (answeredCount >= sentCount)
        return true;
    ++answeredCount;
    return answeredCount > startMark;
}

void StateQueries::started()
{
    startMark = sentCount;
}

void StateQueries::clear()
{
    sentCount = 0;
    answeredCount = 0;
    startMark = 0;
}
