// The gallery page's script: a classic script (no modules) that runs in the
// browser, checked with the recommended rules and a few that catch what its
// style guards against.
import js from "@eslint/js";
import globals from "globals";

export default [
  { basePath: "../.." },
  js.configs.recommended,
  {
    files: ["**/*.js"],
    languageOptions: {
      ecmaVersion: 2020,
      sourceType: "script",
      globals: globals.browser,
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      strict: ["error", "global"],
      eqeqeq: "error",
      "no-implicit-globals": "error",
      "no-shadow": "error",
      "no-use-before-define": ["error", { functions: false, variables: false }],
      "no-unused-vars": ["error", { args: "after-used" }],
    },
  },
];
