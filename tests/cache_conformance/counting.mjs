// Counts results the way the suite's own pages do, so that our figures stand
// beside its published ones: browser-only tests left out, a test without a
// kind is required, and a test's dependencies are not held against it (the
// published tables count that way; with them held, no figure matches).
import { determineTestResult } from 'http-cache-tests/lib/display.mjs'

// The suite's own marks for a pass of a required or optimal test, and a "yes"
// of a check.
const passMarks = new Set(['✅', 'Y'])

export function kindOf (test) {
  return test.kind === undefined ? 'required' : test.kind
}

// For each kind: the ids of the tests counted and of those that passed.
export function tally (suites, results) {
  const kinds = {}
  for (const suite of suites) {
    for (const test of suite.tests) {
      if (test.browser_only === true) continue
      const kind = kindOf(test)
      if (!(kind in kinds)) kinds[kind] = { counted: [], passed: [] }
      kinds[kind].counted.push(test.id)
      const mark = determineTestResult(suites, test.id, results, false)[2]
      if (passMarks.has(mark)) kinds[kind].passed.push(test.id)
    }
  }
  return kinds
}
