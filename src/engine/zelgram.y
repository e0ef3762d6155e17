/* The grammar of the ZEL query language. Each production builds the list
 * that the statements read (their argument layouts are fixed here); the
 * parse result is the Parser's list of statements, so statement_list carries
 * no value. Precedence and its reasons: src/engine/README.md.
 *
 * Ownership on the value stack: token texts belong to the lexer's string
 * pool; lists are cells of the collected pool (kept during the parse by the
 * keep point); a finished sub-query (<select>) and a statement under
 * construction (<stmt>) are owned by the stack until an action moves them
 * into a cell, and the action then clears the slot, so that the destructor
 * below releases only what is still owned when bison discards a symbol.
 */

%require "3.8"
%define api.pure full
%define api.prefix {zel}
%define api.token.prefix {T_}
%define parse.error simple
%param {Parser *parser}
%expect 0

%code requires {
#include <cstdint>

class Node;
class Parser;
class StSelect;
class Statement;
}

%union {
  int32_t num;
  char *text;
  Node *list;
  StSelect *select;
  Statement *stmt;
}

%code {
// The stacks start with 200 entries and double up to 10000; a parse that
// needs more ends with "E_SYNTAX" and the result 2.
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

#include "engine/gramcells.h"
#include "engine/parser.h"
#include "engine/statement.h"

namespace {

int zellex(ZELSTYPE *value, Parser *parser) { return parser->nextToken(value); }

void zelerror(Parser *parser, const char *) { parser->_error(nullptr); }

}  // namespace

// Every action that allocates cells runs under GUARD: when the pool is
// exhausted the parse ends here with YYABORT (its stacks released and its
// owned values destroyed by bison), never by unwinding through the driver.
#define GUARD(...)                                   \
  try {                                              \
    __VA_ARGS__                                      \
  } catch (const NodePoolExhausted &) {              \
    parser->poolExhausted();                         \
    YYABORT;                                         \
  }
}

%destructor { delete $$; } <select> <stmt>

/* Keywords, operators and literal kinds, by the lexer's token numbers. */
%token COUNT 258 IS 259 FROM 260 WHERE 261 GROUP 262 HAVING 263 ORDER 264 ALL 265 BY 266 DISTINCT 267
%token AVG 268 SUM 269 MIN 270 MAX 271 LIKE 272 DELETE 273 INSERT 274 INTO 275 VALUES 276 PIPE 277
%token PRINTER 278 OUTPUT 279 TO 280 TERMINAL 281 REPORT 282 DELIMITED 283 SET 284 UPDATE 285
%token SUBINDEX 286 RUNSUM 287 RUNCOUNT 288 RUNAVG 289 RUNMIN 290 RUNMAX 291 DAY 292 YEAR 293
%token MONTH 294 MONTHNAME 295 DAYNAME 296 SELECT 297 ON 298 IN 299 LOCK 300 INDEX 301 DROP 302
%token BETWEEN 303 SCHEMA 304 CREATE 305 RENAME 306 KEY 307 UNIQUE 308 TODAY 309 HOUR 310 DESC 311
%token ASC 312 WAIT 313 SHOW 314 TYPE 315 STATISTICS 316 EXISTS 317 ANY 318 SOME 319 NUM 320
%token CHAR 321 DATE 322 TIME 323 FLOAT 324 BOOL 325 TEXT 326 REAL 327 DOUBLE 328 PRECISION 329
%token INT 330 SMALLINT 331 BINARY 332 BIT 333 DEC 334 TINYINT 335 BIGINT 336 VARCHAR 337
%token VARYING 338 TABLE 339 DEFAULT 340 USE 341 CLOSE 342 PRIMARY 343 NULL 344 DESCR 345 VIEW 346
%token AS 347 COLUMN 348 BEGIN 349 COMMIT 350 WORK 351 ROLLBACK 352
%token EQ 353 NE 354 LT 355 LE 356 GT 357 GE 358 OR 359 AND 360 NOT 361 CAT 362 OUTER 363
%token SCHEMA_SEP 364
%token TRUNC 365 ABS 366 ROUND 367 UPPER 368 LOWER 369 LENGTH 370 MAJOR 371 MINOR 372 REVOKE 373
%token FALSE 374 TRUE 375 GRANT 376 PUBLIC 377 OPTION 378 ADD 379 PRIVILEGES 380 WITH 381 TEMP 382
%token MANIP 383 ALTER 384 CHECK 385 VERSION 386 GRAPH 387 BAR 388 STACKED 389 PIE 390 XY 391
%token INVERTED 392 FULL 393 KEYS 394 OF 395 CURRENT 396 REFERENCES 397 FOREIGN 398 USER 399
%token ESC_OPEN 400 ESC_CLOSE 401
%token <num> RESTRICT 402 CASCADE 403
%token MODE 404 UNLOCK 405 SHARE 406 EXCLUSIVE 407
%token <num> INTNUM 408
%token <text> STRLIT 409 IDENT 410 FLOATNUM 411 DECNUM 412
%token UMINUS 413

%type <num> unique_opt key_order_opt drop_option lock_mode wait_spec privilege schema_privilege
%type <num> grant_option_opt full_opt keys_opt type_number_opt sign_opt distinct_opt direction_opt
%type <num> quantifier comparison_op in_op between_op aggregate_name function_name rounding_name
%type <num> minmax_name graph_type inverted_opt dimension_opt
%type <text> name schema_name table_name owner_name index_name alias_name file_name version_spec
%type <text> ref_column column_name check_clause
%type <list> table_ref index_ref table_elements table_element column_def table_constraint
%type <list> ref_columns column_list default_value default_literal default_keyword typed_constant
%type <list> index_fields index_field key_part_opt name_list use_list use_item schema_list
%type <list> grant_object privilege_list grantee_list grantee output_opt graph_printer graph_spec
%type <list> destination_opt destination format_opt value_list insert_value assignment_list
%type <list> assignment expression_list subscript_opt select_body from_list from_item expr
%type <list> compound_expr literal text_literal number_literal signed_number keyword_constant
%type <list> typed_literal field_ref cursor_name where_opt condition predicate expr_list
%type <list> group_by_opt group_list having_opt order_by_opt order_list order_item select_list
%type <list> select_item scalar_subquery
%type <select> subquery
%type <stmt> definition_statement control_statement dml_statement create_schema drop_schema
%type <stmt> create_table create_index drop_index drop_table create_view drop_view rename_table
%type <stmt> rename_column lock_schema lock_table unlock_schema unlock_table set_lock_mode
%type <stmt> use_schema close_schema begin_work commit_work rollback_work grant revoke
%type <stmt> show_statement show_spec insert insert_head delete update select_statement

/* From the loosest. "?" takes the whole condition before it and its branch
 * after ":" extends over every operator after it; OR, AND and NOT combine
 * conditions; the comparisons, LIKE, IN and BETWEEN compare expressions and
 * bind looser than every expression operator; a "(" after an operand (a
 * SUBSTRING call) binds tightest. */
%precedence '?' ':'
%right OR
%right AND
%precedence NOT
%precedence EQ NE LT LE GT GE LIKE IN BETWEEN
%left CAT
%left '+' '-'
%left '*' '/' '%'
%left '^'
%precedence UMINUS
%precedence '('

%start statement_list

%%

statement_list
  : %empty
  | statement_list ';'                       { parser->endStatement(); }
  | statement_list control_statement         { GUARD(parser->addStatement($2); $2 = nullptr;) }
  | statement_list definition_statement      { GUARD(parser->addStatement($2); $2 = nullptr;) }
  | statement_list dml_statement             { GUARD(parser->addStatement($2); $2 = nullptr;) }
  | error ';'                                { parser->recover(); }
  ;

definition_statement
  : create_schema | create_table | create_index | drop_schema | drop_index | drop_table
  | create_view | drop_view | rename_table | rename_column | lock_schema | lock_table
  | unlock_schema | unlock_table | set_lock_mode
  ;

create_schema
  : CREATE SCHEMA schema_name ';'            { GUARD($$ = new StCreateSch(cText($3));) }
  ;

schema_name : name ;

drop_schema
  : DROP SCHEMA schema_name ';'              { GUARD($$ = new StDropSch(cText($3));) }
  ;

create_table
  : CREATE TABLE table_start table_ref '(' table_elements ')' ';'
      { GUARD($$ = new StCreateTable(cat(cList($4), cat(cInt(parser->nColumns), $6)));) }
  ;

table_start : %empty                         { parser->nColumns = 0; } ;

table_ref
  : table_name                               { GUARD($$ = cTable(nullptr, $1);) }
  | owner_name '.' table_name                { GUARD($$ = cTable(nullptr, $3);) }
  | schema_name schema_sep table_name        { GUARD($$ = cTable($1, $3);) }
  | schema_name schema_sep owner_name '.' table_name { GUARD($$ = cTable($1, $5);) }
  ;

schema_sep : SCHEMA_SEP ;

table_name : name ;

owner_name : name | STRLIT ;

name : IDENT ;

table_elements
  : table_element
  | table_elements ',' table_element         { $$ = cat($1, $3); }
  ;

table_element
  : column_def                               { $$ = $1; ++parser->nColumns; }
  | table_constraint
  ;

column_def
  : column_name data_type column_attrs       { GUARD($$ = parser->columnCell();) }
  ;

column_name
  : name dimension_opt                       { $$ = $1; parser->startColumn($1, $2); }
  ;

dimension_opt
  : %empty                                   { $$ = 0; }
  | '[' INTNUM ']'                           { $$ = $2; }
  ;

data_type
  : NUM '(' INTNUM ')'                       { parser->numType(3, $3, 0); }
  | NUM '(' INTNUM ',' INTNUM ')'            { parser->numType(3, $3, $5); }
  | DEC '(' INTNUM ')'                       { parser->numType(2, $3, 0); }
  | DEC '(' INTNUM ',' INTNUM ')'            { parser->numType(2, $3, $5); }
  | INT                                      { parser->setType(10, 7, 9, 0); }
  | BIGINT                                   { parser->setType(0, 8, 20, 0); }
  | SMALLINT                                 { parser->setType(10, 6, 5, 0); }
  | TINYINT                                  { parser->setType(10, 5, 3, 0); }
  | CHAR                                     { parser->setType(1, 0, 1, 0); }
  | CHAR '(' INTNUM ')'                      { parser->setType(1, 0, $3, 0); }
  | CHAR VARYING '(' INTNUM ')'              { parser->setType(1, 1, $4, 0); }
  | VARCHAR '(' INTNUM ')'                   { parser->setType(1, 1, $3, 0); }
  | DATE                                     { parser->setType(2, 12, 0, 0); }
  | TIME                                     { parser->setType(3, 13, 0, 0); }
  | FLOAT                                    { parser->setType(4, 10, 0, 0); }
  | REAL                                     { parser->setType(4, 9, 0, 0); }
  | DOUBLE PRECISION                         { parser->setType(4, 11, 0, 0); }
  | BOOL                                     { parser->setType(5, 14, 0, 0); }
  | BIT                                      { parser->setType(5, 4, 0, 0); }
  | BINARY                                   { parser->setType(9, 15, 9, 0); }
  | TEXT                                     { parser->setType(9, 16, 9, 0); }
  ;

column_attrs
  : %empty
  | column_attrs column_attr
  ;

column_attr
  : DEFAULT default_value                    { parser->column.defaults = $2; }
  | NOT NULL                                 { parser->column.notNull = 1; }
  | PRIMARY KEY                              { parser->column.primary = 1; }
  | UNIQUE                                   { parser->column.unique = 1; }
  | REFERENCES table_ref '(' ref_columns ')' { GUARD(parser->column.references = cat(cList($2), cList($4));) }
  | check_clause                             { parser->column.check = $1; }
  ;

check_clause
  : CHECK check_open condition ')'           { $$ = parser->endCheck($3); }
  ;

check_open : '('                             { parser->inCheck = true; } ;

ref_columns
  : ref_column                               { GUARD($$ = cText($1);) }
  | ref_columns ',' ref_column               { GUARD($$ = cat($1, cText($3));) }
  ;

ref_column : name ;

table_constraint
  : UNIQUE '(' column_list ')'               { GUARD($$ = cat(cInt(308), cList($3));) }
  | PRIMARY KEY '(' column_list ')'          { GUARD($$ = cat(cInt(343), cList($4));) }
  | FOREIGN KEY '(' column_list ')' REFERENCES table_ref '(' column_list ')'
      { GUARD($$ = cat(cInt(398), cat(cList($4), cat(cList($7), cList($9))));) }
  | check_clause                             { GUARD($$ = cat(cInt(385), cText($1));) }
  ;

column_list
  : column_name                              { GUARD($$ = cText($1);) }
  | column_list ',' column_name              { GUARD($$ = cat($1, cText($3));) }
  ;

default_value
  : default_literal
  | NULL                                     { GUARD($$ = cat(cInt(344), cText(nullptr));) }
  | USER                                     { GUARD($$ = cat(cInt(399), cText("USER"));) }
  ;

default_literal
  : STRLIT                                   { GUARD($$ = cat(cInt(409), cText($1));) }
  | sign_opt DECNUM                          { GUARD($$ = cat(cInt(412), cText(signedText($1, $2).c_str()));) }
  | sign_opt FLOATNUM                        { GUARD($$ = cat(cInt(411), cText(signedText($1, $2).c_str()));) }
  | sign_opt INTNUM                          { GUARD($$ = cat(cInt(408), cText(std::to_string(int64_t{$1} * $2).c_str()));) }
  | typed_constant
  | default_keyword
  ;

sign_opt
  : %empty                                   { $$ = 1; }
  | '-'                                      { $$ = -1; }
  ;

default_keyword
  : TODAY                                    { GUARD($$ = cat(cInt(309), cText("TODAY"));) }
  | HOUR                                     { GUARD($$ = cat(cInt(310), cText("HOUR"));) }
  | TRUE                                     { GUARD($$ = cat(cInt(375), cText("TRUE"));) }
  | FALSE                                    { GUARD($$ = cat(cInt(374), cText("FALSE"));) }
  ;

typed_constant
  : escape_open name STRLIT escape_close     { GUARD($$ = parser->typedConstant($2, $3);) }
  ;

escape_open : '{' | ESC_OPEN ;

escape_close : '}' | ESC_CLOSE ;

create_index
  : CREATE unique_opt INDEX index_ref ON table_ref '(' index_fields ')' ';'
      { GUARD($$ = new StCreateIndex(cat(cList($4), cat(cInt($2), cat(cList($6), cList($8)))));) }
  ;

index_ref
  : index_name                               { GUARD($$ = cTable(nullptr, $1);) }
  | owner_name '.' index_name                { GUARD($$ = cTable(nullptr, $3);) }
  | schema_name schema_sep index_name        { GUARD($$ = cTable($1, $3);) }
  | schema_name schema_sep owner_name '.' index_name { GUARD($$ = cTable($1, $5);) }
  ;

index_name : name ;

unique_opt
  : %empty                                   { $$ = 0; }
  | UNIQUE                                   { $$ = 1; }
  ;

index_fields
  : index_field                              { GUARD($$ = cList($1);) }
  | index_fields ',' index_field             { GUARD($$ = cat($1, cList($3));) }
  ;

index_field
  : column_name key_part_opt key_order_opt   { GUARD($$ = cat(cText($1), cat($2, cInt($3)));) }
  ;

key_part_opt
  : %empty                                   { GUARD($$ = cat(cInt(0), cInt(0));) }
  | '(' INTNUM ')'                           { GUARD($$ = cat(cInt($2), cInt(0));) }
  | '(' INTNUM ',' INTNUM ')'                { GUARD($$ = cat(cInt($2), cInt($4));) }
  ;

key_order_opt
  : %empty                                   { $$ = 0; }
  | NOT NULL                                 { $$ = 2; }
  | ASC                                      { $$ = 0; }
  | DESC                                     { $$ = 1; }
  | ASC NOT NULL                             { $$ = 2; }
  | NOT NULL ASC                             { $$ = 2; }
  | DESC NOT NULL                            { $$ = 3; }
  | NOT NULL DESC                            { $$ = 3; }
  ;

drop_index
  : DROP INDEX index_ref ';'                 { GUARD($$ = new StDropIndex(cList($3));) }
  ;

drop_table
  : DROP TABLE table_ref drop_option ';'     { GUARD($$ = new StDropTable(cat(cList($3), cInt($4)));) }
  ;

drop_option
  : %empty                                   { $$ = 344; }
  | RESTRICT
  | CASCADE
  ;

drop_view
  : DROP VIEW name ';'                       { GUARD($$ = new StDropView(cText($3));) }
  ;

create_view
  : CREATE VIEW name '(' name_list ')' AS SELECT select_body ';'
      { GUARD($$ = new StCrView(cat(cText($3), cat(cList($5), cList($9))));) }
  | CREATE VIEW name AS SELECT select_body ';'
      { GUARD($$ = new StCrView(cat(cText($3), cat(cList(nullptr), cList($6))));) }
  ;

name_list
  : name                                     { GUARD($$ = cText($1);) }
  | name_list ',' name                       { GUARD($$ = cat($1, cText($3));) }
  ;

rename_table
  : RENAME TABLE table_ref TO name ';'       { GUARD($$ = new StRenameTab(cat(cList($3), cText($5)));) }
  ;

rename_column
  : RENAME COLUMN field_ref TO name ';'      { GUARD($$ = new StRenameFld(cat(cList($3), cText($5)));) }
  ;

lock_schema
  : LOCK SCHEMA schema_name ';'              { GUARD($$ = new StLockSchema(cText($3));) }
  ;

lock_table
  : LOCK TABLE table_ref IN lock_mode MODE ';' { GUARD($$ = new StLockTable(cat(cList($3), cInt($5)));) }
  ;

lock_mode
  : SHARE                                    { $$ = 0x4000; }
  | EXCLUSIVE                                { $$ = 0; }
  ;

unlock_schema
  : UNLOCK SCHEMA schema_name ';'            { GUARD($$ = new StUnLockSchema(cText($3));) }
  ;

unlock_table
  : UNLOCK TABLE table_ref ';'               { GUARD($$ = new StUnLockTable(cList($3));) }
  ;

set_lock_mode
  : SET LOCK MODE TO wait_spec               { GUARD($$ = new StSetLockMode(cInt($5));) }
  ;

wait_spec
  : WAIT                                     { $$ = INT32_MAX; }
  | WAIT INTNUM                              { $$ = $2; }
  | NOT WAIT                                 { $$ = 0; }
  ;

control_statement
  : use_schema | close_schema | begin_work | commit_work | rollback_work | grant | revoke
  | show_statement
  ;

use_schema
  : USE use_list ';'                         { GUARD($$ = new StUseSch(cList($2));) }
  | USE SCHEMA use_list ';'                  { GUARD($$ = new StUseSch(cList($3));) }
  ;

use_list
  : use_item                                 { GUARD($$ = cList($1);) }
  | use_list ',' use_item                    { GUARD($$ = cat($1, cList($3));) }
  ;

use_item
  : schema_name                              { GUARD($$ = cat(cText($1), cat(cText(nullptr), cText(nullptr)));) }
  | schema_name AS alias_name                { GUARD($$ = cat(cText($1), cat(cText(nullptr), cText($3)));) }
  | schema_name VERSION version_spec         { GUARD($$ = cat(cText($1), cat(cText($3), cText(nullptr)));) }
  | schema_name VERSION version_spec AS alias_name
      { GUARD($$ = cat(cText($1), cat(cText($3), cText($5)));) }
  ;

version_spec
  : INTNUM                                   { $$ = parser->poolText(std::to_string($1)); }
  | '-' INTNUM                               { $$ = parser->poolText("-" + std::to_string($2)); }
  | STRLIT
  ;

alias_name : schema_name ;

close_schema
  : CLOSE schema_list ';'                    { GUARD($$ = new StCloseSch(cList($2));) }
  | CLOSE SCHEMA schema_list ';'             { GUARD($$ = new StCloseSch(cList($3));) }
  ;

schema_list
  : schema_name                              { GUARD($$ = cText($1);) }
  | schema_list ',' schema_name              { GUARD($$ = cat($1, cText($3));) }
  ;

begin_work : BEGIN WORK ';'                  { $$ = new StBeginWk(nullptr); } ;

commit_work : COMMIT WORK ';'                { $$ = new StCommitWk(nullptr); } ;

rollback_work : ROLLBACK WORK ';'            { $$ = new StRollbackWk(nullptr); } ;

grant
  : GRANT privilege_list ON grant_object TO grantee_list grant_option_opt ';'
      { GUARD($$ = new StGrant(cat(cList($2), cat(cList($4), cat(cList($6), cInt($7)))));) }
  | GRANT schema_privilege ON SCHEMA schema_name TO grantee_list ';'
      { GUARD($$ = new StGrantSch(cat(cInt($2), cat(cText($5), cList($7))));) }
  ;

grant_object
  : table_ref
  | '*'                                      { GUARD($$ = cTable(nullptr, nullptr);) }
  | schema_name schema_sep '*'               { GUARD($$ = cTable($1, nullptr);) }
  ;

grant_option_opt
  : %empty                                   { $$ = 0; }
  | WITH GRANT OPTION                        { $$ = 1; }
  ;

privilege_list
  : privilege                                { GUARD($$ = cInt($1);) }
  | privilege_list ',' privilege             { GUARD($$ = cat($1, cInt($3));) }
  ;

privilege
  : INSERT                                   { $$ = 1; }
  | ADD                                      { $$ = 1; }
  | DELETE                                   { $$ = 2; }
  | UPDATE                                   { $$ = 4; }
  | SELECT                                   { $$ = 8; }
  | ALL privileges_opt                       { $$ = 15; }
  ;

privileges_opt : %empty | PRIVILEGES ;

revoke
  : REVOKE privilege_list ON grant_object FROM grantee_list ';'
      { GUARD($$ = new StRevoke(cat(cList($2), cat(cList($4), cList($6))));) }
  | REVOKE schema_privilege ON SCHEMA schema_name FROM grantee_list ';'
      { GUARD($$ = new StRevokeSch(cat(cInt($2), cat(cText($5), cList($7))));) }
  ;

show_statement
  : show_spec output_opt ';'                 { GUARD($1->appendArgs(cList($2));) $$ = $1; $1 = nullptr; }
  ;

grantee_list
  : PUBLIC                                   { GUARD($$ = cat(cInt(2), cInt(-1));) }
  | grantee
  | grantee_list ',' grantee                 { $$ = cat($1, $3); }
  ;

grantee
  : name                                     { GUARD($$ = cat(cInt(1), cInt(parser->userId($1)));) }
  | GROUP name                               { GUARD($$ = cat(cInt(0), cInt(parser->groupId($2)));) }
  ;

schema_privilege
  : USE                                      { $$ = 1; }
  | TEMP                                     { $$ = 2; }
  | MANIP                                    { $$ = 4; }
  | ALTER                                    { $$ = 8; }
  ;

show_spec
  : SHOW full_opt
      { GUARD($$ = new StShow(cList(cat(cField(nullptr, nullptr, nullptr), cInt($2))));) }
  | SHOW TYPE type_number_opt                { GUARD($$ = new StShowType(cInt($3));) }
  | SHOW name full_opt
      { GUARD($$ = new StShow(cList(cat(cField($2, nullptr, nullptr), cInt($3))));) }
  | SHOW name show_sep name keys_opt full_opt
      { GUARD($$ = new StShow(cList(cat(cField($2, $4, nullptr), cat(cInt($6), cInt($5)))));) }
  | SHOW name show_sep name STATISTICS
      { GUARD($$ = new StShowStats(cList(cField($2, $4, nullptr)));) }
  ;

show_sep : '.' | SCHEMA_SEP ;

full_opt
  : %empty                                   { $$ = 0; }
  | FULL                                     { $$ = 1; }
  ;

keys_opt
  : %empty                                   { $$ = 0; }
  | KEYS                                     { $$ = 1; }
  ;

file_name : STRLIT | IDENT ;

type_number_opt
  : %empty                                   { $$ = 0; }
  | INTNUM
  ;

dml_statement : insert | delete | update | select_statement ;

insert
  : insert_head VALUES '(' value_list ')' ';'
      { GUARD($1->appendArgs(cat(cInt(0), cList($4)));) $$ = $1; $1 = nullptr; }
  | insert_head select_start select_body ';'
      { GUARD($1->appendArgs(cat(cInt(1), parser->endInsertSelect(cat($3, cat(cList(nullptr), cList(nullptr))))));)
        $$ = $1; $1 = nullptr; }
  ;

insert_head
  : INSERT INTO table_ref '(' name_list ')'  { GUARD($$ = new StInsert(cat(cList($3), cList($5)));) }
  | INSERT INTO table_ref                    { GUARD($$ = new StInsert(cat(cList($3), cList(nullptr)));) }
  ;

value_list
  : insert_value
  | value_list ',' insert_value              { $$ = cat($1, $3); }
  ;

insert_value
  : text_literal
  | signed_number
  | NULL                                     { GUARD($$ = parser->nullValue();) }
  | USER                                     { GUARD($$ = parser->userValue();) }
  ;

delete
  : DELETE FROM table_ref where_opt ';'
      { GUARD($$ = new StDelete(cat(cList(nullptr), cat(cList(cList($3)), cat(cList($4), nullLists(4)))));) }
  | DELETE FROM table_ref WHERE CURRENT OF cursor_name ';'
      { GUARD($$ = new StPosDelete(cat(cList($7), cat(cList(cList($3)), nullLists(5))));) }
  ;

update
  : UPDATE table_ref SET assignment_list where_opt ';'
      { GUARD($$ = new StUpdate(cat(cList(cat(cInt(0), $4)),
            cList(cat(cList(nullptr), cat(cList(cList($2)), cat(cList($5), nullLists(4)))))));) }
  | UPDATE table_ref SET '*' EQ '(' expression_list ')' where_opt ';'
      { GUARD($$ = new StUpdate(cat(cList(cat(cInt(1), $7)),
            cList(cat(cList(nullptr), cat(cList(cList($2)), cat(cList($9), nullLists(4)))))));) }
  | UPDATE table_ref SET assignment_list WHERE CURRENT OF cursor_name ';'
      { GUARD($$ = new StPosUpdate(cat(cList($4),
            cList(cat(cList($8), cat(cList(cList($2)), nullLists(5))))));) }
  ;

assignment_list
  : assignment
  | assignment_list ',' assignment           { $$ = cat($1, $3); }
  ;

assignment
  : field_ref subscript_opt EQ expr          { $$ = cat($1, cat($2, $4)); }
  ;

expression_list
  : expr
  | expression_list ',' expr                 { $$ = cat($1, $3); }
  ;

subscript_opt
  : %empty                                   { GUARD($$ = cInt(0);) }
  | '[' INTNUM ']'                           { GUARD($$ = cInt($2);) }
  ;

select_statement
  : select_start select_body order_by_opt output_opt ';'
      { GUARD($$ = parser->endSelect(cat($2, cat(cList($3), cList($4))));) }
  ;

select_start : SELECT                        { parser->startSelect(); } ;

subquery
  : '(' subquery_start select_body order_by_opt ')'
      { GUARD($$ = parser->endSubquery(cat($3, cat(cList($4), cList(nullptr))));) }
  ;

subquery_start : SELECT                      { parser->startSubquery(); } ;

select_body
  : distinct_opt select_list FROM from_list where_opt group_by_opt having_opt
      { GUARD($$ = cat(cInt($1 != 0 ? 1 : parser->impliedDistinct), cat(cList($2),
            cat(cList($4), cat(cList($5), cat(cList($6), cList($7))))));) }
  ;

scalar_subquery
  : '(' scalar_start expr FROM scalar_from from_list where_opt group_by_opt having_opt ')'
      { GUARD($$ = parser->scalarSubquery(cat(cInt(0), cat(cList($3), cat(cList($6), cat(cList($7),
            cat(cList($8), cat(cList($9), nullLists(2))))))));) }
  ;

scalar_start : SELECT                        { parser->startScalar(); } ;

scalar_from : %empty                         { parser->aggregates = false; } ;

distinct_opt
  : %empty                                   { $$ = 0; }
  | ALL                                      { $$ = 0; }
  | DISTINCT                                 { $$ = 1; }
  ;

select_list
  : aggregate_mark select_item               { $$ = $2; parser->aggregates = false; }
  | select_list ',' aggregate_mark select_item { $$ = cat($1, $4); parser->aggregates = false; }
  ;

select_item
  : expr                                     { GUARD($$ = cat($1, cText(nullptr));) }
  | expr STRLIT                              { GUARD($$ = cat($1, cText($2));) }
  | '*'                                      { GUARD($$ = cField(nullptr, nullptr, nullptr);) }
  | table_name '.' '*'                       { GUARD($$ = cField(nullptr, $1, nullptr);) }
  | schema_name schema_sep table_name '.' '*' { GUARD($$ = cField($1, $3, nullptr);) }
  ;

aggregate_mark : %empty                      { parser->aggregates = true; } ;

from_list
  : from_item                                { GUARD($$ = cList($1);) }
  | from_list ',' from_item                  { GUARD($$ = cat($1, cList($3));) }
  ;

from_item
  : table_ref
  | OUTER table_ref                          { GUARD($$ = cat($2, cInt(1));) }
  | table_ref name                           { GUARD($$ = cat($1, cText($2));) }
  | table_ref AS name                        { GUARD($$ = cat($1, cText($3));) }
  | OUTER table_ref name                     { GUARD($$ = cat($2, cat(cText($3), cInt(1)));) }
  ;

expr
  : literal
  | field_ref
  | compound_expr                            { GUARD($$ = cList($1);) }
  | '(' expr ')'                             { $$ = $2; }
  | scalar_subquery
  ;

compound_expr
  : expr '+' expr                            { GUARD($$ = cat(cOper(OP_ADD), cat($1, $3));) }
  | expr '-' expr                            { GUARD($$ = cat(cOper(OP_SUB), cat($1, $3));) }
  | expr '*' expr                            { GUARD($$ = cat(cOper(OP_MUL), cat($1, $3));) }
  | expr '/' expr                            { GUARD($$ = cat(cOper(OP_DIV), cat($1, $3));) }
  | expr '%' expr                            { GUARD($$ = cat(cOper(OP_MOD), cat($1, $3));) }
  | expr '^' expr                            { GUARD($$ = cat(cOper(OP_POW), cat($1, $3));) }
  | expr CAT expr                            { GUARD($$ = cat(cOper(OP_CAT), cat($1, $3));) }
  | '-' expr %prec UMINUS                    { GUARD($$ = cat(cOper(OP_UMINUS), $2);) }
  | DESCR '(' field_ref ')'                  { GUARD($$ = cat(cOper(OP_IN_DESCR), $3);) }
  | SUBINDEX '(' field_ref ',' expr ')'      { GUARD($$ = cat(cOper(OP_SUBINDEX), cat($3, $5));) }
  | field_ref '[' expr ']'                   { GUARD($$ = cat(cOper(OP_SUBINDEX), cat($1, $3));) }
  | function_name '(' expr ')'               { GUARD($$ = cat(cOper($1), $3);) }
  | rounding_name '(' expr ')'               { GUARD($$ = cat(cOper($1), $3);) }
  | rounding_name '(' expr ',' expr ')'      { GUARD($$ = cat(cOper($1), cat($3, $5));) }
  | minmax_name '(' expr_list ')'            { GUARD($$ = cat(cOper($1), $3);) }
  | expr '(' expr ',' expr ')'               { GUARD($$ = cat(cOper(OP_SUBSTRING), cat($1, cat($3, $5)));) }
  | expr '(' expr ')'                        { GUARD($$ = cat(cOper(OP_SUBSTRING), cat($1, $3));) }
  | condition '?' expr ':' expr              { GUARD($$ = cat(cOper(OP_IF), cat(cList($1), cat($3, $5)));) }
  | RUNCOUNT '(' '*' ')'                     { GUARD($$ = cat(cOper(OP_RUNCOUNT), parser->countOne());) }
  | RUNCOUNT '(' expr ')'                    { GUARD($$ = cat(cOper(OP_RUNCOUNT), $3);) }
  | COUNT '(' '*' ')'                        { parser->aggregate(OP_COUNT); GUARD($$ = cat(cOper(OP_COUNT), parser->countOne());) }
  | COUNT '(' expr ')'                       { parser->aggregate(OP_COUNT); GUARD($$ = cat(cOper(OP_COUNT), $3);) }
  | aggregate_name '(' expr ')'              { parser->aggregate($1); GUARD($$ = cat(cOper($1), $3);) }
  ;

aggregate_name
  : SUM                                      { $$ = OP_SUM; }
  | AVG                                      { $$ = OP_AVG; }
  | MIN                                      { $$ = OP_MIN; }
  | MAX                                      { $$ = OP_MAX; }
  ;

function_name
  : RUNSUM                                   { $$ = OP_RUNSUM; }
  | RUNAVG                                   { $$ = OP_RUNAVG; }
  | RUNMIN                                   { $$ = OP_RUNMIN; }
  | RUNMAX                                   { $$ = OP_RUNMAX; }
  | DAY                                      { $$ = OP_DAY; }
  | MONTH                                    { $$ = OP_MONTH; }
  | YEAR                                     { $$ = OP_YEAR; }
  | MONTHNAME                                { $$ = OP_MONTHNAME; }
  | DAYNAME                                  { $$ = OP_DAYNAME; }
  | CHAR                                     { $$ = OP_STRING; }
  | NUM                                      { $$ = OP_NUM; }
  | INT                                      { $$ = OP_INT; }
  | ABS                                      { $$ = OP_ABS; }
  | LENGTH                                   { $$ = OP_LENGTH; }
  | LOWER                                    { $$ = OP_LOWER; }
  | UPPER                                    { $$ = OP_UPPER; }
  ;

rounding_name
  : TRUNC                                    { $$ = OP_TRUNC; }
  | ROUND                                    { $$ = OP_ROUND; }
  ;

minmax_name
  : MAJOR                                    { $$ = OP_MAJOR; }
  | MINOR                                    { $$ = OP_MINOR; }
  ;

literal
  : text_literal
  | number_literal
  | NULL                                     { GUARD($$ = parser->nullValue();) }
  | USER                                     { GUARD($$ = parser->userValue();) }
  ;

text_literal
  : STRLIT                                   { GUARD($$ = parser->charValue($1);) }
  | typed_literal
  | keyword_constant
  | '?'                                      { GUARD($$ = parser->marker();) }
  ;

number_literal
  : DECNUM                                   { GUARD($$ = parser->decimalValue(1, $1);) }
  | FLOATNUM                                 { GUARD($$ = parser->floatValue(1, $1);) }
  | INTNUM                                   { GUARD($$ = parser->integerValue(1, $1);) }
  ;

signed_number
  : sign_opt DECNUM                          { GUARD($$ = parser->decimalValue($1, $2);) }
  | sign_opt FLOATNUM                        { GUARD($$ = parser->floatValue($1, $2);) }
  | sign_opt INTNUM                          { GUARD($$ = parser->integerValue($1, $2);) }
  ;

keyword_constant
  : TODAY                                    { GUARD($$ = parser->todayValue();) }
  | HOUR                                     { GUARD($$ = parser->hourValue();) }
  | TRUE                                     { GUARD($$ = parser->boolValue(1);) }
  | FALSE                                    { GUARD($$ = parser->boolValue(0);) }
  ;

typed_literal
  : escape_open name STRLIT escape_close     { GUARD($$ = parser->typedValue($2, $3);) }
  ;

field_ref
  : name                                     { GUARD($$ = cField(nullptr, nullptr, $1);) }
  | table_name '.' name                      { GUARD($$ = cField(nullptr, $1, $3);) }
  | schema_name schema_sep table_name '.' name { GUARD($$ = cField($1, $3, $5);) }
  ;

cursor_name : name                           { GUARD($$ = cText($1);) } ;

where_opt
  : %empty                                   { $$ = nullptr; }
  | WHERE condition                          { $$ = $2; }
  ;

condition
  : condition OR condition                   { GUARD($$ = cat(cOper(OP_OR), cat(cList($1), cList($3)));) }
  | condition AND condition                  { GUARD($$ = cat(cOper(OP_AND), cat(cList($1), cList($3)));) }
  | NOT condition                            { GUARD($$ = parser->negate($2);) }
  | predicate
  | '(' condition ')'                        { $$ = $2; }
  ;

predicate
  : expr comparison_op expr %prec EQ         { GUARD($$ = cat(cOper($2), cat($1, $3));) }
  | field_ref IS NULL                        { GUARD($$ = cat(cOper(OP_IS_NULL), $1);) }
  | field_ref IS NOT NULL                    { GUARD($$ = cat(cOper(OP_IS_NOT_NULL), $1);) }
  | expr between_op expr AND expr %prec BETWEEN { GUARD($$ = parser->between($2, $1, $3, $5);) }
  | expr in_op '(' expr_list ')' %prec IN
      { GUARD($$ = cat(cOper($2 == OP_IN ? OP_INSCL : OP_NOT_INSCL), cat($1, $4));) }
  | expr in_op subquery %prec IN
      { GUARD(Node *op = cOper($2 == OP_IN ? OP_INTBL : OP_NOT_INTBL);
              $$ = cat(op, cat($1, cStmt($3))); $3 = nullptr;)
        parser->impliedDistinct = 1; }
  | expr comparison_op quantifier subquery %prec EQ
      { GUARD(Node *head = cat(cOper(OP_ALLANY), $1);
              Node *tail = cat(cOper($2), cInt($3));
              $$ = cat(head, cat(tail, cStmt($4))); $4 = nullptr;)
        if ($2 == OP_EQ && $3 != 0) parser->impliedDistinct = 1; }
  | EXISTS subquery
      { GUARD(Node *op = cOper(OP_EXISTS); $$ = cat(op, cStmt($2)); $2 = nullptr;)
        parser->impliedDistinct = 1; }
  ;

comparison_op
  : EQ                                       { $$ = OP_EQ; }
  | NE                                       { $$ = OP_NE; }
  | LIKE                                     { $$ = OP_LIKE; }
  | NOT LIKE                                 { $$ = OP_NOT_LIKE; }
  | LT                                       { $$ = OP_LT; }
  | LE                                       { $$ = OP_LE; }
  | GT                                       { $$ = OP_GT; }
  | GE                                       { $$ = OP_GE; }
  ;

in_op
  : IN                                       { $$ = OP_IN; }
  | NOT IN                                   { $$ = OP_NOT_IN; }
  ;

between_op
  : BETWEEN                                  { $$ = OP_BETWEEN; }
  | NOT BETWEEN                              { $$ = OP_NOT_BETWEEN; }
  ;

quantifier
  : ALL                                      { $$ = 0; }
  | ANY                                      { $$ = 2; }
  | SOME                                     { $$ = 2; }
  ;

expr_list
  : expr
  | expr_list ',' expr                       { $$ = cat($1, $3); }
  ;

group_by_opt
  : %empty                                   { $$ = nullptr; }
  | GROUP BY group_list                      { $$ = $3; }
  ;

group_list
  : expr
  | group_list ',' expr                      { $$ = cat($1, $3); }
  ;

having_opt
  : %empty                                   { $$ = nullptr; }
  | HAVING aggregate_mark condition          { $$ = $3; parser->aggregates = false; }
  ;

order_by_opt
  : %empty                                   { $$ = nullptr; }
  | ORDER BY order_list                      { $$ = $3; }
  ;

order_list
  : order_item                               { GUARD($$ = cList($1);) }
  | order_list ',' order_item                { GUARD($$ = cat($1, cList($3));) }
  ;

order_item
  : aggregate_mark expr direction_opt        { GUARD($$ = cat($2, cInt($3));) parser->aggregates = false; }
  ;

direction_opt
  : %empty                                   { $$ = 0; }
  | ASC                                      { $$ = 0; }
  | DESC                                     { $$ = 1; }
  ;

output_opt
  : %empty
      { GUARD($$ = cat(cInt(0), cat(cText(""), cat(cInt(4), cat(cText(""), cat(cInt(0), cText("\t\n"))))));) }
  | OUTPUT destination_opt format_opt
      { GUARD($$ = cat(cInt($3->car.ival == 1 ? 5 : 0), cat(cText(""), cat($2, $3)));) }
  | OUTPUT TO REPORT file_name destination_opt
      { GUARD($$ = cat(cInt(2), cat(cText($4), cat($5, cat(cInt(1), cText("\t\n")))));) }
  | OUTPUT TO GRAPH graph_spec               { GUARD($$ = cat(cInt(3), cat(cText(""), cat(cList($4), cInt(0))));) }
  | OUTPUT TO GRAPH graph_spec graph_printer { GUARD($$ = cat(cInt(3), cat(cText(""), cat(cList($4), $5)));) }
  ;

graph_printer
  : TO PRINTER                               { GUARD($$ = cInt(1);) }
  | TO PRINTER INTNUM                        { GUARD($$ = cat(cInt(1), cLong($3));) }
  | TO PRINTER INTNUM ',' INTNUM             { GUARD($$ = cat(cInt(1), cat(cLong($3), cLong($5)));) }
  ;

graph_spec
  : graph_type inverted_opt                  { GUARD($$ = cat(cInt($1), cInt($2));) }
  ;

inverted_opt
  : %empty                                   { $$ = 0; }
  | INVERTED                                 { $$ = 1; }
  ;

graph_type
  : %empty                                   { $$ = 1; }
  | BAR                                      { $$ = 1; }
  | STACKED                                  { $$ = 5; }
  | PIE                                      { $$ = 2; }
  | XY                                       { $$ = 0; }
  ;

destination_opt
  : %empty                                   { GUARD($$ = cat(cInt(4), cText(""));) }
  | destination
  ;

destination
  : TO TERMINAL                              { GUARD($$ = cat(cInt(3), cText(""));) }
  | TO PRINTER                               { GUARD($$ = cat(cInt(2), cText(""));) }
  | TO file_name                             { GUARD($$ = cat(cInt(1), cText($2));) }
  | TO PIPE file_name                        { GUARD($$ = cat(cInt(0), cText($3));) }
  ;

format_opt
  : %empty                                   { GUARD($$ = cat(cInt(0), cText("\t\n"));) }
  | DELIMITED                                { GUARD($$ = cat(cInt(1), cText("\t\n"));) }
  | DELIMITED STRLIT                         { GUARD($$ = cat(cInt(1), cText($2));) }
  ;

%%
