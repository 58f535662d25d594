// Prints how many required and optional ("optimal") tests of the public HTTP
// cache test suite Brimlode passed, from a results file that run_suite.mjs
// wrote, beside the results the package publishes for other caches, all
// counted the same way (counting.mjs).
//
//   node figures.mjs results.json
import fs from 'fs'
import { createRequire } from 'module'
import path from 'path'
import suites from 'http-cache-tests/tests/index.mjs'
import published from 'http-cache-tests/results/index.mjs'
import { tally } from './counting.mjs'

if (process.argv.length !== 3) {
  console.error('usage: figures.mjs RESULTS.json')
  process.exit(2)
}

const require = createRequire(import.meta.url)
const resultsDirectory = path.dirname(require.resolve('http-cache-tests/results/index.mjs'))

const rows = [{ name: 'Brimlode', results: JSON.parse(fs.readFileSync(process.argv[2], 'utf8')) }]
for (const item of published) {
  const results = JSON.parse(fs.readFileSync(path.join(resultsDirectory, item.file), 'utf8'))
  rows.push({ name: `${item.name} ${item.version}`, results })
}

const counted = tally(suites, {})
console.log(`| cache | required (of ${counted.required.counted.length}) | optimal (of ${counted.optimal.counted.length}) |`)
console.log('| --- | ---: | ---: |')
for (const row of rows) {
  const kinds = tally(suites, row.results)
  console.log(`| ${row.name} | ${kinds.required.passed.length} | ${kinds.optimal.passed.length} |`)
}
